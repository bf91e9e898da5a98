#include <string>

#include "bind.h"

namespace ondulix::bind {

namespace {

py::tuple to_python(const DecodedWave& decoded) {
  // The flag picks the alternative; decoding always sets the two together.
  if (decoded.is_complex) {
    return py::make_tuple(decoded.start_time,
                          vec_sp_to_array(std::get<WavePtr<cfloat>>(decoded.wave)));
  }
  return py::make_tuple(decoded.start_time,
                        vec_sp_to_array(std::get<WavePtr<float>>(decoded.wave)));
}

}  // namespace

void refuse_uninitialised(py::handle instance) {
  throw py::type_error(std::string(Py_TYPE(instance.ptr())->tp_name) +
                       " object is not initialised: it was made by __new__ without a "
                       "constructor.");
}

AbstractClass register_core(py::module_& m) {
  py::class_<WaveCache> cache(m, "WaveCache");
  cache.def(py::init<double>(), py::arg("resolution"))
      .def("resolution", &WaveCache::resolution, "Get the resolution of the cache.")
      .def("__repr__", &WaveCache::to_string);
  cache.attr("__doc__") =
      "Cache for waveforms. The same envelope might yield both real and complex wave data which "
      "will be cached separately.";

  AbstractClass abstract(m, "AbstractEnvelope");
  abstract.def("start", &AbstractEnvelope::start)
      .def("end", &AbstractEnvelope::end)
      .def("is_complex", &AbstractEnvelope::is_complex)
      .def("copy", &AbstractEnvelope::copy)
      .def("__copy__", &AbstractEnvelope::copy)
      .def("__repr__", &AbstractEnvelope::to_string);

  py::class_<Envelope, AbstractEnvelope, std::shared_ptr<Envelope>>(m, "Envelope");

  m.def(
      "decode_envelope",
      [](const EnvPtr& env, WaveCache& wc) { return to_python(decode_envelope(env, wc)); },
      py::arg("env").none(false), py::arg("wc"),
      "Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy "
      "view of the internal buffer).\nStart and end are extracted from env.start() and env.end().");
  m.def(
      "decode_envelope",
      [](const EnvPtr& env, WaveCache& wc, double start, double end) {
        return to_python(decode_envelope(env, wc, start, end));
      },
      py::arg("env").none(false), py::arg("wc"), py::arg("start"), py::arg("end"),
      "Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy "
      "view of the internal buffer).");
  return abstract;
}

}  // namespace ondulix::bind
