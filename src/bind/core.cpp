/*
 * Binds the cache, the abstract envelope classes and the decode functions, and carries samples
 * between the library and NumPy. Arguments are checked with the interpreter lock held, the samples
 * are computed with it released (for a single decode only when the work is large), and the result
 * tuple is made once it is held again. New arrays take over the library's buffers through a
 * capsule, while an `out` array is written in place. register_core registers the classes before
 * the functions whose signatures name them.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../envelopes/batch/staged_write.h"
#include "../envelopes/core/threads.h"
#include "../envelopes/core/wave_alloc.h"
#include "../envelopes/sampling/decode.h"
#include "bind.h"

namespace ondulix::bind {

namespace {

// A NumPy array over samples the capsule at its base owns; nothing is copied.
template <class T>
py::array_t<T> samples_to_array(SampleBuffer<T> samples, const std::vector<py::ssize_t>& shape) {
  // The capsule keeps the buffer, whose deleter knows its size.
  auto owner = std::make_unique<SampleBuffer<T>>(std::move(samples));
  T* data = owner->get();
  // Until the capsule exists `owner` still holds the buffer, so a failure to create the capsule
  // frees it. Calling release() first would leak it in that case.
  py::capsule base(owner.get(), [](void* p) {
    std::unique_ptr<SampleBuffer<T>>(static_cast<SampleBuffer<T>*>(p));
  });
  owner.release();  // the capsule owns it now
  // Passing `base` makes pybind11 wrap the memory instead of copying it, and the array's reference
  // to the capsule keeps the samples alive as long as the array or a view of it.
  return py::array_t<T>(shape, data, base);
}

// The decode walked and written into a buffer of its own, all without the
// interpreter lock when the work is large; the array is made with it held.
py::tuple decode_new(const EnvPtr& env, WaveCache& wc, const double* window) {
  // A null `window` decodes over the envelope's own extent; otherwise it points to two values, the
  // start and the end. The buffers and results are declared outside the inner block because they
  // are handed to Python after the lock is back.
  ReleaseIf released(worth_releasing(env, wc.resolution()));
  SampleBuffer<float> real;
  SampleBuffer<cfloat> cplx;
  double start_time = 0.0;
  std::size_t length = 0;
  {
    const PreparedDecode prepared =
        window ? prepare_decode(env, wc, window[0], window[1]) : prepare_decode(env, wc);
    start_time = prepared.start_time;
    length = prepared.length;
    if (prepared.is_complex) {
      cplx = make_samples_for_overwrite<cfloat>(length);
      prepared.write(cplx.get());
    } else {
      real = make_samples_for_overwrite<float>(length);
      prepared.write(real.get());
    }
  }  // the walked tree is let go of before the lock is taken again
  released.reacquire();
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(length)};
  // Only one of the two buffers was made above, so a set `cplx` means complex64 samples.
  if (cplx) return py::make_tuple(start_time, samples_to_array(std::move(cplx), shape));
  return py::make_tuple(start_time, samples_to_array(std::move(real), shape));
}

void check_length(const PreparedDecode& prepared, std::size_t length) {
  // The window's length comes from its bounds alone; a decode that disagrees
  // is never written into a caller's buffer.
  if (prepared.length != length) {
    throw std::runtime_error("The decoded window has " + std::to_string(prepared.length) +
                             " samples, not the " + std::to_string(length) + " its bounds give.");
  }
}

py::tuple decode_into(const EnvPtr& env, WaveCache& wc, double start, double end, py::array out,
                      Outside outside) {
  // The length follows from the bounds and the cache alone, so an `out` of the wrong shape or type
  // is refused before anything is decoded.
  const std::size_t length = window_length(start, end, wc);
  const bool complex = env->is_complex();
  check_out_array(out, {static_cast<py::ssize_t>(length)}, sample_dtype(complex), "out");
  // Taken while the lock is held, since the decode below may run without it and must not touch the
  // Python object. The by-value `out` keeps the memory alive meanwhile.
  void* data = out.mutable_data();
  double start_time = 0.0;
  {
    // A failing decode leaves out as it was; a failing chunk of a stream, as
    // the chunk before left it.
    const ReleaseIf released(length >= kReleaseSamples || worth_releasing(env, wc.resolution()));
    // A table of one window, so the single start time is element 0.
    start_time = decode_windows({{env, start, end, outside}}, wc, length, complex, data)[0];
  }  // the lock is taken again before the tuple is made
  return py::make_tuple(start_time, out);
}

using Times = py::array_t<double, py::array::forcecast>;
template <Literal Name>
using WindowBounds = RealOnly<Times, Named<Name>>;

// Copies the bounds into plain C++ memory, which the threads of decode_many can read without the
// interpreter lock.
std::vector<double> window_bounds(const Times& times, std::size_t count, const char* what) {
  // The shape counts, not just the number of values: for three envelopes (3,) passes, while a
  // scalar or (3, 1) is refused.
  if (times.ndim() != 1 || static_cast<std::size_t>(times.size()) != count) {
    throw py::value_error(std::string(what) + " must be a one-dimensional sequence of " +
                          std::to_string(count) + " times, one per envelope.");
  }
  // Times does not ask for a contiguous layout, so a slice such as t[::2] may arrive with its
  // strides. Indexed access follows them; reading straight through data() would pick up the
  // skipped values.
  const auto flat = times.unchecked<1>();
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = flat(static_cast<py::ssize_t>(i));
  return out;
}

// Whether decode_many writes codes: dtype None, or int16 with the DAC options.
std::optional<DacOptions> codes_asked(const py::object& dtype, const py::object& full_scale,
                                      const py::object& bits, const py::object& clip) {
  // Without a dtype only full_scale is refused. bits and clip have defaults in the signature, so a
  // value given by the caller looks the same as one left out, and both are ignored here.
  if (dtype.is_none()) {
    if (!full_scale.is_none())
      throw py::value_error("full_scale is given only with dtype=numpy.int16.");
    return std::nullopt;
  }
  const py::object numpy_dtype = py::module_::import("numpy").attr("dtype");
  py::object asked;
  try {
    // numpy.dtype brings the spellings together: "int16", numpy.int16 and numpy.dtype("int16") all
    // compare equal below. What it cannot read becomes a TypeError, and a readable type such as
    // float32 a ValueError.
    asked = numpy_dtype(dtype);
  } catch (const py::error_already_set&) {
    throw py::type_error("dtype must be None or numpy.int16.");
  }
  if (!asked.equal(numpy_dtype("int16"))) {
    throw py::value_error("dtype must be None or numpy.int16, not " +
                          py::str(asked).cast<std::string>() + ".");
  }
  return dac_options(full_scale, bits, clip);
}

// Checks the options, the bounds and the window lengths first, then takes one of three paths: DAC
// codes, the caller's table, or a new table decoded row by row in parallel.
py::tuple decode_many(const std::vector<EnvPtr>& envs, WaveCache& wc,
                      const WindowBounds<"decode_many starts">& starts,
                      const WindowBounds<"decode_many ends">& ends,
                      const std::optional<py::array>& out, const py::object& dtype,
                      const py::object& full_scale, const DacBits& bits, const DacClip& clip) {
  const std::optional<DacOptions> codes = codes_asked(dtype, full_scale, bits.value, clip.value);
  const std::size_t count = envs.size();  // None is refused by the envelope caster
  const std::vector<double> lo = window_bounds(starts.value, count, "starts");
  const std::vector<double> hi = window_bounds(ends.value, count, "ends");
  // With no envelopes the loop leaves both as they are, so a plain call without `out` returns a
  // float32 table of shape (0, 0).
  std::size_t length = 0;
  bool complex = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = window_length(lo[i], hi[i], wc);
    if (i == 0) length = n;
    // Window 0 sets the length, so this can first fail at window 1. Rows of one table cannot
    // differ in length.
    if (n != length) {
      throw py::value_error("decode_many needs windows of one length: window 0 has " +
                            std::to_string(length) + " samples, window " + std::to_string(i) +
                            " has " + std::to_string(n) + ".");
    }
    // One complex envelope makes the whole table complex: real, complex, real gives three
    // complex64 rows.
    complex = complex || envs[i]->is_complex();
  }
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(length)};
  if (codes) return decode_many_codes(envs, wc, lo, hi, length, complex, out, *codes);
  py::array samples;
  if (out) {
    check_out_array(*out, shape, sample_dtype(complex), "out");
    samples = *out;
  } else if (complex) {
    samples = fresh_array<cfloat>(shape);
  } else {
    samples = fresh_array<float>(shape);
  }
  py::array_t<double> start_times(static_cast<py::ssize_t>(count));
  // Both pointers are fetched while the lock is held; the decodes below use only these and C++
  // values.
  double* times = start_times.mutable_data();
  void* data = samples.mutable_data();
  if (out) {
    // The caller's table is written only once every row has decoded: a
    // failing row leaves all of it as it was.
    std::vector<SampleWindow> windows(count);
    for (std::size_t i = 0; i < count; ++i) windows[i] = {envs[i], lo[i], hi[i]};
    {
      // The lock is released whatever the size of the work, unlike in the single decodes. Nothing
      // in this block touches a Python object, and the lock is back before the tuple is made.
      const ReleaseIf released(true);
      const std::vector<double> t = decode_windows(windows, wc, length, complex, data);
      std::copy(t.begin(), t.end(), times);
    }
    return py::make_tuple(start_times, samples);
  }
  {
    const ReleaseIf released(true);
    // One envelope per thread at a time; each decode then runs on its own.
    parallel_for_each(count, num_threads(), [&](std::size_t i) {
      // A window the envelope does not reach is a silent channel: zeros.
      const PreparedDecode prepared = prepare_decode(envs[i], wc, lo[i], hi[i], Outside::zeros);
      // Has to come before the write: a longer decode would run from row i into row i + 1, which
      // another thread may be writing.
      check_length(prepared, length);
      if (complex) {
        // Row i starts i * length samples in, so with length 4 row 2 starts at sample 8. Rows do
        // not overlap, and each index writes only its own row and its own start time, so the
        // threads need no lock among themselves. A real envelope in a complex table is widened as
        // it is written.
        prepared.write_widened(static_cast<cfloat*>(data) + i * length);
      } else {
        prepared.write(static_cast<float*>(data) + i * length);
      }
      times[i] = prepared.start_time;
    });
  }
  return py::make_tuple(start_times, samples);
}

// The cache's bound: None or an integer (a Python int or a NumPy integer,
// never a float, whose fraction a conversion would drop) from 0 to 2^63 - 1.
struct MaxBytesRule {
  // Signatures show the type of an optional 64-bit integer, though the stored value is a
  // std::size_t.
  static constexpr auto name = signature_of<std::optional<std::int64_t>>;
  static bool load(py::handle src, bool convert, std::optional<std::size_t>& value) {
    if (src.is_none()) {
      value.reset();
      return true;
    }
    // The pass without conversion takes only Python ints and otherwise declines, leaving the call
    // to other overloads. Errors that name the argument come from the converting pass.
    if (!convert && !PyLong_Check(src.ptr())) return false;
    if (convert) refuse_non_integer(src, "max_bytes", "None or an integer");
    // A bool is a Python int subclass and gets past the test above, so it is excluded here: True
    // is declined in the first pass and refused with an error in the converting one.
    if (!PyIndex_Check(src.ptr()) || PyBool_Check(src.ptr())) {
      if (!convert) return false;
      throw py::type_error(std::string("max_bytes must be None or an integer, not ") +
                           Py_TYPE(src.ptr())->tp_name + ".");
    }
    // Turns a NumPy integer into an exact Python int. The call returns a new reference, hence the
    // steal; null means that __index__ raised, and that error is passed on.
    const py::int_ bound = py::reinterpret_steal<py::int_>(PyNumber_Index(src.ptr()));
    if (!bound) throw py::error_already_set();
    // Compared as Python ints before narrowing, so even -2**70 is reported as negative and an
    // overflow below can only mean too large.
    if (bound < py::int_(0)) {
      throw py::value_error("max_bytes must be None or at least 0, not " + shown_integer(bound) +
                            ".");
    }
    int overflow = 0;
    // 2**63 - 1 still fits, while 2**63 sets `overflow` to 1. Without that test the -1 returned on
    // overflow would become a huge bound.
    const long long n = PyLong_AsLongLongAndOverflow(bound.ptr(), &overflow);
    if (overflow != 0) {
      throw py::value_error("max_bytes must be None or at most " +
                            std::to_string(std::numeric_limits<std::int64_t>::max()) + ", not " +
                            shown_integer(bound) + ".");
    }
    value = static_cast<std::size_t>(n);
    return true;
  }
};
using MaxBytes = Checked<std::optional<std::size_t>, MaxBytesRule>;

// set_num_threads' count: an integer, never a float or text; one beyond an
// int is refused here as the library refuses the others.
struct ThreadCountRule {
  static constexpr auto name = signature_of<int>;
  static bool load(py::handle src, bool convert, int& value) {
    // A count that does not fit an int, such as 2**40, makes pybind11's caster return false here
    // without an error; the converting pass then refuses it with a message.
    if (!convert) return load_as(src, false, value);
    const auto n = integer_argument(src, "set_num_threads n", "an integer");
    if (!n) return false;
    // `overflow` gives the sign of a number beyond long long, and the comparison covers those that
    // fit long long but not int. Smaller faults such as 0 fit an int and pass on to
    // set_num_threads.
    if (n->overflow < 0 || n->value < std::numeric_limits<int>::min()) {
      throw py::value_error("The number of threads must be at least 1, not " + n->shown + ".");
    }
    if (n->overflow > 0 || n->value > std::numeric_limits<int>::max()) {
      throw py::value_error("The number of threads must be at most " + std::to_string(kMaxThreads) +
                            ", not " + n->shown + ".");
    }
    // Cannot lose digits: both range tests above have passed.
    value = static_cast<int>(n->value);
    return true;
  }
};
using ThreadCount = Checked<int, ThreadCountRule>;

// A window's bounds: real numbers, never text or complex ones.
using WindowStart = RealOnly<double, Named<"decode_envelope start">>;
using WindowEnd = RealOnly<double, Named<"decode_envelope end">>;

// decode_envelope's out= form, and its twin that gives zeros where the envelope is silent.
template <Outside outside>
void def_decode_into(Functions& m, const char* name, const char* doc) {
  // A plain py::array parameter accepts only an existing NumPy array. A list is not converted, as
  // the samples would then go into a temporary copy the caller never sees.
  m.def(
      name,
      [](const EnvPtr& env, WaveCache& wc, const WindowStart& start, const WindowEnd& end,
         py::array out) {
        return decode_into(env, wc, start.value, end.value, std::move(out), outside);
      },
      py::arg("env").none(false), py::arg("wc"), py::arg("start"), py::arg("end"), py::arg("out"),
      doc);
}

}  // namespace

template <class T>
py::array_t<T> fresh_array(const std::vector<py::ssize_t>& shape) {
  std::size_t count = 1;
  // The sample count is the product of the dimensions: {3, 4} gives 12, and a dimension of 0 gives
  // no samples.
  for (const py::ssize_t n : shape) count *= static_cast<std::size_t>(n);
  return samples_to_array(make_samples_for_overwrite<T>(count), shape);
}

// The template's body is in this source, so other sources can link only against the element types
// instantiated here; a new one needs its own line.
template py::array_t<float> fresh_array<float>(const std::vector<py::ssize_t>&);
template py::array_t<cfloat> fresh_array<cfloat>(const std::vector<py::ssize_t>&);
template py::array_t<std::int16_t> fresh_array<std::int16_t>(const std::vector<py::ssize_t>&);

// The order matters: AbstractEnvelope comes before Envelope, which derives from it, and the
// classes come before the functions, so that signatures show their Python names instead of C++
// ones.
CoreClasses register_core(Functions& m) {
  CacheMethods cache(py::class_<WaveCache>(m.scope(), "WaveCache"));
  cache
      .init(py::init([](const RealOnly<double, Named<"WaveCache resolution">>& resolution,
                        const MaxBytes& max_bytes) {
              return std::make_unique<WaveCache>(resolution.value, max_bytes.value);
            }),
            py::arg("resolution"), py::arg("max_bytes") = py::none())
      .def("resolution", &WaveCache::resolution, "Get the resolution of the cache.")
      .def("__repr__", &WaveCache::to_string)
      .def("__len__", &WaveCache::size, "The number of cached blocks.")
      .def_property_readonly(
          "nbytes", &WaveCache::nbytes,
          "The bytes the cached blocks take in memory: their samples, keys and map entries.")
      .def("clear", &WaveCache::clear, "Drops every cached block.");
  cache.scope().attr("__doc__") =
      "Cache for waveforms. The same envelope might yield both real and complex wave data which "
      "will be cached separately.";

  AbstractMethods abstract(AbstractClass(m.scope(), "AbstractEnvelope"));
  abstract.def("start", &AbstractEnvelope::start)
      .def("end", &AbstractEnvelope::end)
      .def("is_complex", &AbstractEnvelope::is_complex)
      .def("copy", &AbstractEnvelope::copy)
      .def("__copy__", &AbstractEnvelope::copy)
      .def("__repr__", &AbstractEnvelope::to_string);

  // Has no methods of its own but must exist before any leaf is registered, since register_leaf
  // names it as the Python base class.
  py::class_<Envelope, AbstractEnvelope, std::shared_ptr<Envelope>>(m.scope(), "Envelope");

  // The decode_envelope overloads registered here take two, four and five arguments, so the number
  // of arguments alone decides which one runs.
  m.def(
      "decode_envelope",
      [](const EnvPtr& env, WaveCache& wc) { return decode_new(env, wc, nullptr); },
      py::arg("env").none(false), py::arg("wc"),
      "Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy "
      "view of the internal buffer).\nStart and end are extracted from env.start() and env.end().");
  m.def(
      "decode_envelope",
      [](const EnvPtr& env, WaveCache& wc, const WindowStart& start, const WindowEnd& end) {
        // Lives on this call's stack, which is enough: decode_new reads it before returning and
        // does not keep the pointer.
        const double window[2] = {start.value, end.value};
        return decode_new(env, wc, window);
      },
      py::arg("env").none(false), py::arg("wc"), py::arg("start"), py::arg("end"),
      "Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy "
      "view of the internal buffer).");
  def_decode_into<Outside::refuse>(
      m, "decode_envelope",
      "Decodes the envelope into out, a writable one-dimensional C-contiguous array of exactly "
      "the window's length (float32, or complex64 for a complex envelope), and returns "
      "(start_time, out).");
  m.def("decode_many", &decode_many, py::arg("envs"), py::arg("wc"), py::arg("starts"),
        py::arg("ends"), py::arg("out") = py::none(), py::arg("dtype") = py::none(),
        py::arg("full_scale") = py::none(), py::arg("bits") = 16, py::arg("clip") = "raise",
        "Decodes each envelope in its own window [starts[i], ends[i]), all windows of one length, "
        "in parallel, and returns (start_times, samples): a float64 array and a 2-D array with "
        "one row per envelope (complex64 if any envelope is complex, else float32). out, when "
        "given, is that 2-D array, written in place.\nA window that an envelope does not reach "
        "gives zeros. With dtype=numpy.int16 and full_scale, the rows are DAC codes (as to_dac "
        "gives them, of shape (len(envs), n, 2) when any envelope is complex), decoded through a "
        "small scratch buffer.");
  m.def(
      "set_num_threads", [](const ThreadCount& n) { set_num_threads(n.value); }, py::arg("n"),
      "Sets how many threads one decode (or decode_many) may use; 1 decodes on the calling "
      "thread alone.");
  m.def("get_num_threads", &num_threads,
        "The number of threads a decode may use: by default OMP_NUM_THREADS where it is set, "
        "else the cores this process may run on.");
  return {std::move(cache), std::move(abstract)};
}

}  // namespace ondulix::bind
