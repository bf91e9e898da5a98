// Shared by every binding source; included first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../envelopes/batch/dac.h"
#include "casters.h"

namespace ondulix::bind {

using AbstractClass = py::class_<AbstractEnvelope, std::shared_ptr<AbstractEnvelope>>;

// The binding library answers arguments that no overload takes with a TypeError that
// prints repr() of every argument: a cache after a long session, a sum of a million
// pulses or a long list make that message megabytes long. `owner.name` (a module
// function, or a method of the class `owner`), once all its overloads are there, gets
// one last overload, tried only after every other one failed with conversions allowed,
// that raises the same message with the arguments' types in place of their text. Where
// every overload that the arguments fit has a number parameter given what refuse_real or
// refuse_non_integer refuses (or an integer beyond 64 bits), that refusal is raised
// instead, naming "<function> <parameter>". Its docstring stays as it was.
void refuse_unmatched(py::handle owner, const char* name);

// pybind11 runs __init__ and a function named __setstate__ as constructors, and a
// constructor called on an object that already holds a value returns at once: a live
// object would take any arguments or state silently. This gives the class `cls` an entry
// `name` (one of those two) that hands a fresh instance to pybind11's unchanged. For a
// live one, __init__ is refused; __setstate__ reads the state into a throwaway instance
// of the same class, so the state is refused exactly as unpickling refuses it, and the
// live object is never touched. It keeps the text of pybind11's, whose overloads must
// be complete.
void guard_constructor(py::handle cls, const char* name);

// Functions of a module or methods of a class, registered through `def` as the scope's
// own `def` would; `finish()` then gives each name its short TypeError and guards the
// constructors.
template <class Scope>
class Overloads {
 public:
  explicit Overloads(Scope scope) : scope_(std::move(scope)) {}

  template <class F, class... Extra>
  Overloads& def(const char* name, F&& f, const Extra&... extra) {
    scope_.def(name, std::forward<F>(f), extra...);
    return note(name);
  }

  // A class's constructor: `init` is a py::init.
  template <class Init, class... Extra>
  Overloads& init(Init&& init, const Extra&... extra) {
    scope_.def(std::forward<Init>(init), extra...);
    return note("__init__");
  }

  // A name that the scope's own def gave by itself (py::pickle's pair).
  Overloads& note(const char* name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.emplace_back(name);
    return *this;
  }

  template <class... Args>
  Overloads& def_property_readonly(Args&&... args) {
    scope_.def_property_readonly(std::forward<Args>(args)...);
    return *this;
  }

  Scope& scope() { return scope_; }
  py::object attr(const char* name) const { return scope_.attr(name); }

  // Last, when every overload of every name is there; then the guards of the
  // constructors, over their complete overloads.
  void finish() {
    for (const auto& name : names_) refuse_unmatched(scope_, name.c_str());
    for (const char* name : {"__init__", "__setstate__"}) {
      if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
        guard_constructor(scope_, name);
      }
    }
    names_.clear();
  }

 private:
  Scope scope_;
  std::vector<std::string> names_;
};

using Functions = Overloads<py::module_>;
using AbstractMethods = Overloads<AbstractClass>;
using CacheMethods = Overloads<py::class_<WaveCache>>;

// Registration, one function per concern, called in this order by module.cpp; the
// classes with a constructor are registered whole (classes.h), those below are finished
// by module.cpp once all their members are there.
// WaveCache, AbstractEnvelope and its non-operator members, Envelope, decode_envelope.
struct CoreClasses {
  CacheMethods cache;
  AbstractMethods abstract;
};
CoreClasses register_core(Functions& m);
// The arithmetic entries of AbstractEnvelope.
void register_operators(AbstractMethods& cls);
// Every leaf class, each registered once and whole (classes.h).
void register_shapes(py::module_& m);
// The classes without a Python constructor, registered the same way.
void register_composites(py::module_& m);
// The pickling reduction of every class, serialization, deserialization.
void register_pickle(Functions& m, CoreClasses& core);
// align, split, mix.
void register_batch(Functions& m);
// describe(), equals(), to_dict() and the displays of AbstractEnvelope, the
// displays of WaveCache, from_dict.
void register_readable(Functions& m, CoreClasses& core);
// The kernels of the package's instrument functions: DAC codes, windows of codes.
void register_instrument(Functions& m);
// Output channels: their runs through consecutive windows.
void register_output(Functions& m);

// Releasing the interpreter lock costs a little: it pays from this many
// children, nodes, samples or bytes of native work on.
inline constexpr std::size_t kReleaseFrom = 64;
inline constexpr std::size_t kReleaseSamples = 16384;

// Holds the interpreter lock released for its lifetime when `large`. Only
// code that touches no Python object runs in that scope. A daemon thread
// that takes the lock back while the interpreter finalizes is ended by the
// interpreter inside this module's frames (glibc's pthread_exit unwinds, and
// the unwinding reaches a noexcept frame: std::terminate). So the module's
// exit hook waits for every thread taking the lock back, and after it such
// a thread never takes it again: it parks until the process is gone.
class ReleaseIf {
 public:
  explicit ReleaseIf(bool large);
  ~ReleaseIf() { reacquire(); }
  ReleaseIf(const ReleaseIf&) = delete;
  ReleaseIf& operator=(const ReleaseIf&) = delete;
  void reacquire();
  // On the main thread, runs Python's signal handlers with the lock taken
  // back for a moment, and throws what they raise (Ctrl-C: KeyboardInterrupt);
  // once the interpreter exits, throws to end the call.
  void check_signals();

 private:
  PyThreadState* state_ = nullptr;
  ReleaseIf* outer_ = nullptr;  // the thread's enclosing released scope
};

// Before anything asks the OpenMP runtime for its settings: the ones that
// would end the process are dropped, and one RuntimeWarning names them and
// what applies instead.
void warn_of_runtime_settings();

// The exit hook (an atexit callback, which runs before finalization begins),
// the reset of the count of released calls in a forked child, and the
// library's cancellation check: the released scope of the calling thread
// checks for signals.
void register_exit_guard();

// A sum of at least kReleaseFrom children.
bool large_tree(const EnvPtr& env);
// Whether decoding `env` is large enough to release the lock for: a large
// tree, or a span of many samples. Never throws; an envelope it cannot
// measure counts as small.
bool worth_releasing(const EnvPtr& env, double resolution);

// An envelope argument that Python gave as None.
inline const EnvPtr& require_env(const EnvPtr& env) {
  if (!env) throw py::type_error("expected an envelope, got None");
  return env;
}

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
  constexpr Literal(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
};

// An argument named in its errors by a literal, e.g. Named<"mix dynamical">.
template <Literal Text>
struct Named {
  static std::string name() { return Text.chars; }
};

// Whether `src` carries a NumPy dtype of kind 'c': complex arrays and NumPy
// complex scalars (complex64 does not derive from Python's complex).
bool is_complex_dtype(py::handle src);

// The native code reads an array's elements in memory order.
inline constexpr const char* kNotContiguous =
    "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray";
inline void require_contiguous(const py::array& array) {
  if (!(array.flags() & py::array::c_style)) throw std::runtime_error(kNotContiguous);
}

// The dtype of a decode's samples.
inline py::dtype sample_dtype(bool complex) {
  return complex ? py::dtype::of<cfloat>() : py::dtype::of<float>();
}
// Refuses, naming `what` and what was expected, any output buffer other than
// a writable C-contiguous array of `shape` and `dtype`: a TypeError for
// another dtype, a ValueError for anything else.
void check_out_array(const py::array& out, const std::vector<py::ssize_t>& shape,
                     const py::dtype& dtype, const char* what);

// A bool argument that takes True, False, NumPy booleans and the integers 0
// and 1, never None or another object's truth value. `Tag::name()` names it.
template <class Tag>
struct FlagRule {
  static constexpr auto name = signature_named("bool");
  static bool load(py::handle src, bool convert, bool& value) {
    if (load_as(src, false, value)) return true;  // True, False and NumPy booleans
    if (!convert) return false;
    if (src.is_none()) throw py::type_error(Tag::name() + " must be a bool, not None.");
    if (PyLong_Check(src.ptr())) {
      const long long v = PyLong_AsLongLong(src.ptr());
      if (v == -1 && PyErr_Occurred()) PyErr_Clear();
      if (v == 0 || v == 1) {
        value = v == 1;
        return true;
      }
    }
    return false;
  }
};
template <class Tag>
using Flag = Checked<bool, FlagRule<Tag>>;

// Refuses a NumPy complex value where a real one is wanted, with a TypeError
// naming the argument: the conversion would take it by dropping its imaginary
// part, with only a warning. `array`: the argument is an array of numbers,
// given as an array or anything NumPy reads as one.
void refuse_complex(py::handle src, const std::string& name, bool array);

// An integer as messages show it: in full up to 40 digits, else its first
// and last digits and how many there are ("123456...789012 (5001 digits)"),
// which also holds for ints too long for str().
std::string shown_integer(py::handle value);

// The refusals of a number argument that a conversion would take wrongly or
// answer with the overloads' listing; each raises a TypeError or ValueError
// naming `name` and returns for any other value. Text, also NumPy text,
// which the binding library reads as the number it spells:
void refuse_text(py::handle src, const std::string& name, const char* wanted);
// Text, and an integer beyond a double's range (0-d arrays by their value):
void refuse_real(py::handle src, const std::string& name);
// Text, and floating-point or complex values, whose fraction a conversion
// would drop:
void refuse_non_integer(py::handle src, const std::string& name, const char* wanted);
// An integer outside [lo, hi], the range of a `bits`-bit integer:
void refuse_integer(py::handle src, const std::string& name, long long lo, long long hi, int bits);
// An integer argument's value, the sign of its overflow beyond long long
// (the value is then meaningless) and its text; nullopt for a value that is
// no number (text and floats are refused by refuse_non_integer).
struct IntegerValue {
  long long value = 0;
  int overflow = 0;
  std::string shown;
};
std::optional<IntegerValue> integer_argument(py::handle src, const std::string& name,
                                             const char* wanted);

// A real argument, converted as Inner after refuse_complex (and for a scalar
// after refuse_text, and refuse_real when the conversion fails). `Tag::name()`
// names it; its type in signatures is Inner's.
template <class Inner, class Tag>
struct RealOnlyRule {
  static constexpr auto name = signature_of<Inner>;
  static bool load(py::handle src, bool convert, Inner& value) {
    constexpr bool scalar = std::is_arithmetic_v<Inner>;
    if (convert) {
      refuse_complex(src, Tag::name(), !scalar);
      if constexpr (scalar) refuse_text(src, Tag::name(), "a real number");
    }
    if (load_as(src, convert, value)) return true;
    if constexpr (scalar) {
      if (convert) refuse_real(src, Tag::name());
    }
    return false;
  }
};
template <class Inner, class Tag>
using RealOnly = Checked<Inner, RealOnlyRule<Inner, Tag>>;

// A signed integer argument: a Python int or anything with __index__, never
// text or a float. `Tag::name()` names it; its type in signatures is T's.
template <class T, class Tag>
struct IntegerRule {
  static_assert(std::is_signed_v<T>);
  static constexpr auto name = signature_of<T>;
  static bool load(py::handle src, bool convert, T& value) {
    if (convert) refuse_non_integer(src, Tag::name(), "an integer");
    if (load_as(src, convert, value)) return true;
    if (convert) {
      refuse_integer(src, Tag::name(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                     std::numeric_limits<T>::digits + 1);
    }
    return false;
  }
};
template <class T, class Tag>
using Integer = Checked<T, IntegerRule<T, Tag>>;

// How samples become DAC codes, as the caller asked: full_scale, bits and
// clip ("raise", "clip" or "warn") checked, with errors naming each.
struct DacOptions {
  enum class Clip { raise, saturate, warn };
  Clip clip = Clip::raise;
  DacScale scale{1.0, 16, false};
};
// bits and clip as given, typed in signatures as an int and a str: dac_options
// checks them, naming each.
template <class Shown>
struct AsGivenRule {
  static constexpr auto name = signature_of<Shown>;
  static bool load(py::handle src, bool, py::object& value) {
    value = py::reinterpret_borrow<py::object>(src);
    return true;
  }
};
using DacBits = Checked<py::object, AsGivenRule<int>>;
using DacClip = Checked<py::object, AsGivenRule<std::string>>;
DacOptions dac_options(const py::object& full_scale, const py::object& bits,
                       const py::object& clip);
// Raises for NaN samples, and for samples beyond full scale unless the
// options saturate them (warning for "warn"); returns how many saturated.
// `where` names the samples in the message.
std::size_t answer_report(const DacReport& r, const DacOptions& o, const std::string& where);
// A new C-contiguous array of `shape`, not filled, that owns memory from
// allocate_samples (a large one starts on a huge page and sits on huge
// pages); it is freed when the array and its views are gone.
template <class T>
py::array_t<T> fresh_array(const std::vector<py::ssize_t>& shape);
// decode_many's rows as codes, into `out` when given (checked here).
py::tuple decode_many_codes(const std::vector<EnvPtr>& envs, WaveCache& wc,
                            const std::vector<double>& lo, const std::vector<double>& hi,
                            std::size_t length, bool complex, const std::optional<py::array>& out,
                            const DacOptions& o);

}  // namespace ondulix::bind
