/*
 * Produces 16-bit DAC codes for Python from finished samples, from one envelope chunk by chunk, or
 * from many envelopes at once, and builds the table of an envelope's waveforms. On the way to
 * codes, the Python arguments become a DacOptions and the output array is checked while the
 * interpreter lock is held. The conversion then works on plain memory, with the lock released when
 * the work is large enough, and fills a DacReport. That report is judged only after the lock is
 * back, since raising or warning needs Python. A refusal over sample values therefore comes after
 * the conversion, when the output may already hold codes.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../envelopes/batch/staged_write.h"
#include "../envelopes/batch/waveform_table.h"
#include "../envelopes/sampling/decode.h"
#include "bind.h"

namespace ondulix::bind {

namespace {

// Goes through Python's own float text, so messages show a value as the user would see it, such as
// 1.0 rather than 1.000000. It creates Python objects, so the lock must be held.
std::string number_text(double v) { return py::str(py::float_(v)).cast<std::string>(); }

}  // namespace

namespace {

// A Python integer's text, cut to its ends when too long to print whole.
std::string integer_text(const py::int_& v) {
  // Measures the number in hexadecimal, where each digit stands for four bits. Unlike decimal
  // text, this takes time linear in the length and is not subject to Python's limit on integer
  // digits.
  const py::object digits =
      py::module_::import("builtins")
          .attr("len")(py::module_::import("builtins").attr("format")(v, "x"));
  // Up to 64 hex digits, about 256 bits, the number is printed whole in decimal. Beyond that only
  // its size is given, rounded up to a multiple of four: 10**400 has 333 hex digits and reads "an
  // integer of 1332 bits".
  if (digits.cast<std::size_t>() <= 64) return py::str(v).cast<std::string>();
  return "an integer of " + std::to_string(4 * digits.cast<std::size_t>()) + " bits";
}

}  // namespace

namespace {

// An integer argument (a Python or NumPy integer, never a bool or a float,
// whose fraction a conversion would drop), or a TypeError naming it.
py::int_ whole_number(const py::handle& value, const char* name) {
  // An array's own index conversion takes only integer scalars.
  PyObject* v = PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())
                    ? nullptr
                    : PyNumber_Index(value.ptr());
  // Null either because the type was refused above or because the object's own index conversion
  // raised. The pending Python error of the second case must be cleared before another exception
  // is thrown; in the first case there is none to clear.
  if (!v) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be a whole number, not " +
                         Py_TYPE(value.ptr())->tp_name + ".");
  }
  // PyNumber_Index returned a new reference, so it is stolen here; borrowing it would leak one
  // reference per call.
  return py::reinterpret_steal<py::int_>(v);
}

}  // namespace

// Checks clip, then full_scale, then bits, so with several bad arguments the first in that order
// is the one reported. Values of the wrong type give a TypeError, and values of the right type but
// out of range give a ValueError.
DacOptions dac_options(const py::object& full_scale, const py::object& bits,
                       const py::object& clip) {
  DacOptions o;
  // Tested before the cast because pybind11's std::string conversion also accepts bytes, which are
  // not a mode name.
  if (!PyUnicode_Check(clip.ptr())) {
    throw py::type_error(std::string("clip must be 'raise', 'clip' or 'warn', not ") +
                         (clip.is_none() ? "None" : Py_TYPE(clip.ptr())->tp_name) + ".");
  }
  const std::string mode = clip.cast<std::string>();
  if (mode == "raise") {
    o.clip = DacOptions::Clip::raise;
  } else if (mode == "clip") {
    o.clip = DacOptions::Clip::saturate;
  } else if (mode == "warn") {
    o.clip = DacOptions::Clip::warn;
  } else {
    throw py::value_error("clip must be 'raise', 'clip' or 'warn', not '" + mode + "'.");
  }
  if (full_scale.is_none()) throw py::type_error("full_scale must be a number, not None.");
  // Numbers only: a string is not read as one, nor an array of several.
  const PyNumberMethods* number = Py_TYPE(full_scale.ptr())->tp_as_number;
  // Python's float() would parse the string "1.5", but str has neither of these slots and so is
  // refused. The slot table itself may be null for a type without number methods.
  const bool numeric = number && (number->nb_float || number->nb_index);
  // NumPy's array type has the float slot whatever its shape, so the dimensions decide: a
  // zero-dimensional array counts as a scalar, while a one-element array of shape (1,) is refused.
  const bool array = py::isinstance<py::array>(full_scale) &&
                     py::reinterpret_borrow<py::array>(full_scale).ndim() != 0;
  // Bools would pass as integers, and NumPy complex scalars would convert by dropping their
  // imaginary part, so both are refused by name before any conversion.
  if (!numeric || array || PyComplex_Check(full_scale.ptr()) || is_complex_dtype(full_scale) ||
      PyBool_Check(full_scale.ptr())) {
    throw py::type_error("full_scale must be a real number, not " +
                         std::string(Py_TYPE(full_scale.ptr())->tp_name) + ".");
  }
  double fs = 0.0;
  try {
    fs = py::float_(full_scale).cast<double>();
  } catch (const py::error_already_set& e) {
    // An integer such as 10**400 has the right type but does not fit a double, so it is reported
    // as a bad value. Other failures of the conversion are reported as a wrong type.
    if (e.matches(PyExc_OverflowError)) {
      throw py::value_error("full_scale must be a finite number above 0, not " +
                            integer_text(py::reinterpret_borrow<py::int_>(full_scale)) + ".");
    }
    throw py::type_error("full_scale must be a real number, not " +
                         std::string(Py_TYPE(full_scale.ptr())->tp_name) + ".");
  }
  // Infinity and NaN fail the first test; zero and negative numbers fail the second.
  if (!std::isfinite(fs) || !(fs > 0.0)) {
    throw py::value_error("full_scale must be a finite number above 0, not " + number_text(fs) +
                          ".");
  }
  const py::int_ b = whole_number(bits, "bits");
  // Compared as Python integers, so a value such as 2**40 gets the range message instead of
  // failing in the conversion to int. Past this check, the cast below always fits.
  if (b < py::int_(2) || b > py::int_(16)) {
    throw py::value_error("bits must be from 2 to 16, not " + integer_text(b) + ".");
  }
  // The last argument is true for both 'clip' and 'warn', so the mode has to be settled before the
  // scale is built.
  o.scale = dac_scale(fs, b.cast<int>(), o.clip != DacOptions::Clip::raise);
  return o;
}

// Turns the outcome of a conversion into an error, a warning or a count. NaN is refused in every
// mode, and ahead of samples beyond full scale, because saturating cannot give it a code. The lock
// must be held; `where` opens each message.
std::size_t answer_report(const DacReport& r, const DacOptions& o, const std::string& where) {
  if (r.nan > 0) {
    throw py::value_error(where + ": " + std::to_string(r.nan) +
                          " samples are NaN, which has no code; the first at index " +
                          std::to_string(r.first_nan) + ".");
  }
  if (r.beyond == 0) return 0;
  const std::string what = where + ": " + std::to_string(r.beyond) +
                           " samples lie beyond full scale " + number_text(o.scale.full_scale) +
                           "; the first at index " + std::to_string(r.first_beyond);
  if (o.clip == DacOptions::Clip::raise) {
    throw py::value_error(what + ". Pass clip='clip' or clip='warn' to saturate them.");
  }
  if (o.clip == DacOptions::Clip::warn) {
    // A nonzero result means the user's warning filters turned the warning into an exception,
    // which is already set and must be passed on. Level 2 attributes the warning to the caller of
    // the Python code that called into the module.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, (what + "; they were saturated.").c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
  return r.beyond;
}

namespace {

// Codes of float32 or complex64 samples into `codes`; the count saturated.
std::size_t py_to_dac(const py::array& samples, py::array codes, const py::object& full_scale,
                      const DacBits& bits, const DacClip& clip) {
  const DacOptions o = dac_options(full_scale, bits.value, clip.value);
  const bool complex = samples.dtype().equal(py::dtype::of<cfloat>());
  if (!complex && !samples.dtype().equal(py::dtype::of<float>())) {
    throw py::type_error("samples must be a float32 or complex64 array, not an array of " +
                         py::str(samples.dtype()).cast<std::string>() + ".");
  }
  // The conversion reads n samples in a row from one pointer, so strided or transposed input
  // cannot be used.
  if (!(samples.flags() & py::array::c_style)) throw std::runtime_error(kNotContiguous);
  std::vector<py::ssize_t> shape(samples.shape(), samples.shape() + samples.ndim());
  if (complex) shape.push_back(2);
  check_out_array(codes, shape, py::dtype::of<std::int16_t>(), "out");
  const auto n = static_cast<std::size_t>(samples.size());
  auto* dst = static_cast<std::int16_t*>(codes.mutable_data());
  DacReport r;
  {
    // Plain memory on both sides, which the call keeps alive.
    const ReleaseIf released(n >= kReleaseSamples);
    r = complex ? to_dac(static_cast<const cfloat*>(samples.data()), n, dst, o.scale)
                : to_dac(static_cast<const float*>(samples.data()), n, dst, o.scale);
  }
  // Called outside the released scope, because it may build Python strings, warn or raise.
  return answer_report(r, o, "to_dac");
}

// The chunks of decode_chunks: windows of one envelope in time order, each
// written into the start of a chunk's buffer, whose rest is then zeros.
class ChunkStream {
 public:
  // Without a full_scale the stream writes plain samples, codes_ stays empty, and bits and clip
  // are not even checked.
  ChunkStream(const EnvPtr& env, WaveCache& wc, const py::object& full_scale, const DacBits& bits,
              const DacClip& clip)
      : env_(env), wc_(wc), stream_(env, wc) {
    if (!full_scale.is_none()) codes_ = dac_options(full_scale, bits.value, clip.value);
  }

  // The window [start, end) into buffer; its start time.
  double write(double start, double end, py::array buffer) {
    // The length follows from the window and the cache, and the buffer is checked against it
    // before anything is written.
    const std::size_t length = window_length(start, end, wc_);
    const bool complex = env_->is_complex();
    // One sample's bytes, and its values: I and Q codes for a complex one.
    const std::size_t parts = codes_ && complex ? 2 : 1;
    // Complex samples are one complex64 value each in a flat buffer, while their codes are two
    // int16 values each in rows of 2.
    const py::dtype want = !codes_ ? (complex ? py::dtype::of<cfloat>() : py::dtype::of<float>())
                                   : py::dtype::of<std::int16_t>();
    // The dimension count is tested first, so that shape(0) and shape(1) are read only when those
    // axes exist. The first axis may be longer than the window; for 100 complex samples as codes,
    // a (128, 2) buffer fits.
    const bool shaped = buffer.ndim() == (parts == 2 ? 2 : 1) &&
                        buffer.shape(0) >= static_cast<py::ssize_t>(length) &&
                        (parts == 1 || buffer.shape(1) == 2);
    if (!buffer.dtype().equal(want) || !shaped || !(buffer.flags() & py::array::c_style) ||
        !buffer.writeable()) {
      throw py::value_error("The chunk's buffer must be a writable C-contiguous " +
                            py::str(want).cast<std::string>() + " array of at least " +
                            std::to_string(length) + (parts == 2 ? " rows of 2." : " samples."));
    }
    auto* data = static_cast<std::byte*>(buffer.mutable_data());
    const auto bytes = static_cast<std::size_t>(buffer.nbytes());
    // Filled while the lock may be released, then read after the scope closes, where messages can
    // be built.
    double start_time = 0.0;
    DacReport report;
    {
      // The tree, the cache and the buffer's memory, which the caller keeps
      // alive: no Python object.
      const ReleaseIf released(length >= kReleaseSamples ||
                               worth_releasing(env_, wc_.resolution()));
      if (codes_) {
        // Carries the request in and the results out: the start time and the report are valid only
        // after decode_codes returns.
        CodeWindow window;
        window.env = env_;
        window.start = start;
        window.end = end;
        window.codes = reinterpret_cast<std::int16_t*>(data);
        decode_codes(stream_, wc_, window, length, codes_->scale);
        start_time = window.start_time;
        report = window.report;
      } else {
        start_time =
            decode_window(stream_, wc_, {env_, start, end, Outside::zeros}, length, complex, data);
      }
    }
    // In 'raise' mode a bad chunk leaves the method here, before the rest of the buffer is zeroed.
    if (codes_) {
      answer_report(report, *codes_, "decode_chunks, the chunk at " + number_text(start_time));
    }
    // Past the window, the buffer's rest: zeros, once the window is written.
    const std::size_t used = length * parts *
                             (codes_    ? sizeof(std::int16_t)
                              : complex ? sizeof(cfloat)
                                        : sizeof(float));
    // The shape check above guarantees that used does not exceed bytes, so the difference cannot
    // wrap. With 100 complex samples as codes in a (128, 2) buffer, 400 of 512 bytes are used and
    // 112 are zeroed.
    std::memset(data + used, 0, bytes - used);
    return start_time;
  }

 private:
  EnvPtr env_;
  // Only a reference: the binding's keep_alive<1, 3> keeps the Python cache object alive as long
  // as the stream.
  WaveCache& wc_;
  // Lives across calls to write, so successive chunks go through the same decoding state.
  WindowStream stream_;
  // Empty means samples, set means codes; this one test picks the buffer's type, its shape and the
  // decoder.
  std::optional<DacOptions> codes_;
};

// (starts, index, waveforms) of the waveform table of the whole decode.
py::tuple py_waveform_table(const EnvPtr& env, WaveCache& wc, std::int64_t granularity,
                            std::int64_t min_samples, std::int64_t min_gap) {
  WaveformSegments table;
  {
    // The tree and the cache only, through the library.
    const ReleaseIf released(true);
    table = waveform_segments(env, wc, granularity, min_samples, min_gap);
  }
  py::list waveforms;
  for (const std::vector<float>& w : table.waveforms) {
    py::array samples;
    // Waveforms are stored as floats, with real and imaginary parts interleaved when complex, so 8
    // floats make 4 complex samples. The copy below can write through a float pointer in both
    // cases because a complex value is laid out as two floats.
    if (table.is_complex) {
      samples = py::array_t<cfloat>(static_cast<py::ssize_t>(w.size() / 2));
    } else {
      samples = py::array_t<float>(static_cast<py::ssize_t>(w.size()));
    }
    std::copy(w.begin(), w.end(), static_cast<float*>(samples.mutable_data()));
    waveforms.append(samples);
  }
  const auto count = static_cast<py::ssize_t>(table.starts.size());
  // Given no owner object, these arrays copy the data, so they stay valid after the table is
  // destroyed.
  return py::make_tuple(py::array_t<std::int64_t>(count, table.starts.data()),
                        py::array_t<std::int64_t>(count, table.index.data()), waveforms);
}

}  // namespace

// Decodes one window per envelope into the rows of a single array and returns it with the start
// times. lo and hi must be at least as long as envs, and no envelope may be null, since each is
// dereferenced here.
py::tuple decode_many_codes(const std::vector<EnvPtr>& envs, WaveCache& wc,
                            const std::vector<double>& lo, const std::vector<double>& hi,
                            std::size_t length, bool complex, const std::optional<py::array>& out,
                            const DacOptions& o) {
  const std::size_t count = envs.size();
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(length)};
  if (complex) shape.push_back(2);
  py::array codes;
  if (out) {
    check_out_array(*out, shape, py::dtype::of<std::int16_t>(), "out");
    codes = *out;
  } else {
    codes = fresh_array<std::int16_t>(shape);
  }
  // Counted in int16 values, not samples: with complex rows of 100 samples a row is 200 values, so
  // row 2 starts at value 400.
  const std::size_t row = length * (complex ? 2 : 1);
  auto* data = static_cast<std::int16_t*>(codes.mutable_data());
  std::vector<CodeWindow> windows(count);
  for (std::size_t i = 0; i < count; ++i) {
    windows[i].env = envs[i];
    windows[i].start = lo[i];
    windows[i].end = hi[i];
    windows[i].codes = data + i * row;
    // A real row among complex ones has Q codes of zero.
    windows[i].widen = complex && !envs[i]->is_complex();
  }
  {
    const ReleaseIf released(true);
    // A fresh table is let go of when the call fails: no need to keep it whole.
    decode_codes(windows, wc, length, o.scale, out.has_value());
  }
  py::array_t<double> start_times(static_cast<py::ssize_t>(count));
  double* times = start_times.mutable_data();
  // Reports are judged in row order after all rows are decoded. In 'raise' mode the first bad row
  // ends the call, while in 'warn' mode each affected row issues its own warning, naming its
  // index.
  for (std::size_t i = 0; i < count; ++i) {
    times[i] = windows[i].start_time;
    answer_report(windows[i].report, o, "decode_many row " + std::to_string(i));
  }
  return py::make_tuple(start_times, codes);
}

// The stream's constructor takes bits and clip with defaults, as they matter only with a
// full_scale; _to_dac has no defaults, so its callers must pass every argument.
void register_instrument(Functions& m) {
  Overloads<py::class_<ChunkStream>> stream(py::class_<ChunkStream>(
      m.scope(), "_ChunkStream",
      "The chunks of decode_chunks: windows of env in time order, as DAC codes when full_scale "
      "is given."));
  stream
      .init(
          py::init<const EnvPtr&, WaveCache&, const py::object&, const DacBits&, const DacClip&>(),
          py::arg("env").none(false), py::arg("wc"), py::arg("full_scale") = py::none(),
          py::arg("bits") = 16, py::arg("clip") = "raise", py::keep_alive<1, 3>())
      .def("write", &ChunkStream::write, py::arg("start"), py::arg("end"), py::arg("buffer"),
           "Decodes the window [start, end) into the start of buffer (as codes when the stream has "
           "a full_scale), zeros where the envelope does not reach, then zeros the rest of "
           "buffer; returns the window's start time.");
  stream.finish();
  m.def("_waveform_table", &py_waveform_table, py::arg("env").none(false), py::arg("wc"),
        py::arg("granularity"), py::arg("min_samples"), py::arg("min_gap"),
        "(starts, index, waveforms): the segments of the whole decode of env, cut where at "
        "least min_gap zero samples follow a run of sound, their absolute grid samples, and the "
        "index of each one's waveform among the bit-identical ones.");
  m.def("_to_dac", &py_to_dac, py::arg("samples"), py::arg("out"), py::arg("full_scale"),
        py::arg("bits"), py::arg("clip"),
        "Writes the codes of float32 or complex64 samples into out (int16, I and Q interleaved "
        "for complex samples) and returns how many were saturated.");
}

}  // namespace ondulix::bind
