/*
 * Lets Python push channels' envelopes through output runs, window by window, into arrays the
 * caller supplies. make_run turns the Python arguments into a ChannelPlan and keeps the DAC
 * options beside the run. Each step first checks every array against its channel's plan, then
 * calls the native output_step without the interpreter lock, and finally, with the lock held
 * again, answers what the integer outputs reported about samples beyond full scale or NaN. A run
 * carries its filters' state from one step to the next, so windows must be given consecutively.
 */
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../envelopes/output/channel.h"
#include "bind.h"

namespace ondulix::bind {

namespace {

// A channel's run with the caller's answer to codes beyond full scale.
struct BoundRun {
  std::shared_ptr<ChannelRun> run;
  // Kept beside the run because the plan takes only the full scale and a saturate flag from them,
  // while answer_report needs the whole options after each step.
  DacOptions options;
};

using Coefficients = std::pair<std::vector<double>, std::vector<double>>;
using Times = py::array_t<double, py::array::c_style | py::array::forcecast>;

BoundRun make_run(const std::vector<Coefficients>& filters, bool complex,
                  const std::array<double, 4>& matrix, const std::array<double, 2>& iq_offset,
                  double offset, const py::object& full_scale, int bits, const std::string& clip,
                  const std::vector<std::pair<int, Times>>& markers, double delay,
                  double resolution) {
  // The options are parsed first because the plan below takes its full scale and its saturate flag
  // from the result, not from the raw Python arguments.
  BoundRun bound{nullptr, dac_options(full_scale, py::int_(bits), py::str(clip))};
  ChannelPlan plan;
  for (const auto& [b, a] : filters) plan.filters.push_back(make_recurrence(b, a));
  plan.complex = complex;
  plan.matrix = matrix;
  plan.iq_offset = iq_offset;
  plan.offset = offset;
  plan.full_scale = bound.options.scale.full_scale;
  plan.bits = bits;
  plan.saturate = bound.options.clip != DacOptions::Clip::raise;
  for (const auto& [bit, times] : markers) {
    // (n, 2) [start, end) times, read row by row.
    const double* t = times.data();
    // Two neighbouring doubles make one interval: rows [0, 1] and [4, 6] lie in memory as 0, 1, 4,
    // 6 and become {0, 1} and {4, 6}. The c_style and forcecast flags of Times provide that
    // layout.
    std::vector<std::array<double, 2>> intervals(static_cast<std::size_t>(times.size()) / 2);
    for (std::size_t i = 0; i < intervals.size(); ++i) intervals[i] = {t[2 * i], t[2 * i + 1]};
    plan.markers.push_back({bit, marker_spans(intervals, delay, resolution)});
  }
  bound.run = std::make_shared<ChannelRun>(std::move(plan));
  return bound;
}

// What `out` must be for `run` over `length` samples, or an error.
OutputKind check_out(const py::array& out, const ChannelPlan& plan, std::size_t length) {
  const bool iq = plan.complex;
  // Codes are the fallback: a dtype that no branch below matches keeps int16 as the wanted type
  // and is refused at the end with int16 named in the message.
  OutputKind kind = OutputKind::codes;
  py::dtype want = py::dtype::of<std::int16_t>();
  const py::dtype dtype = out.dtype();
  if (dtype.equal(py::dtype::of<float>()) || dtype.equal(py::dtype::of<cfloat>())) {
    kind = OutputKind::floats;
    // The array chooses the precision but the plan chooses real or complex, so a complex64 array
    // for a real channel is refused with float32 named as the wanted type.
    want = iq ? py::dtype::of<cfloat>() : py::dtype::of<float>();
  } else if (dtype.equal(py::dtype::of<double>()) ||
             dtype.equal(py::dtype::of<std::complex<double>>())) {
    kind = OutputKind::doubles;
    want = iq ? py::dtype::of<std::complex<double>>() : py::dtype::of<double>();
  } else if (dtype.equal(py::dtype::of<std::uint16_t>()) || !plan.markers.empty()) {
    // A channel with markers, even none that reach, gives words.
    kind = OutputKind::words;
    want = py::dtype::of<std::uint16_t>();
  }
  // NumPy has no complex integer dtype, so integer I/Q output has shape (length, 2), while complex
  // floating output stays one-dimensional.
  const bool pairs = iq && (kind == OutputKind::codes || kind == OutputKind::words);
  const bool shaped = out.ndim() == (pairs ? 2 : 1) &&
                      out.shape(0) == static_cast<py::ssize_t>(length) &&
                      (!pairs || out.shape(1) == 2);
  if (!out.dtype().equal(want) || !shaped || !(out.flags() & py::array::c_style) ||
      !out.writeable()) {
    throw py::value_error("out must be a writable C-contiguous " +
                          py::str(want).cast<std::string>() + " array of " +
                          std::to_string(length) + (pairs ? " rows of 2." : " samples."));
  }
  return kind;
}

DacReport as_dac_report(const OutputReport& r) {
  DacReport d;
  d.beyond = r.beyond;
  d.first_beyond = r.first_beyond;
  d.nan = r.nan;
  d.first_nan = r.first_nan;
  return d;
}

// One window [start, end) of every channel into its `out`; the start time.
double py_output_step(const std::vector<BoundRun>& runs, const std::vector<EnvPtr>& envs,
                      WaveCache& wc, double start, double end, std::vector<py::array> outs,
                      const std::vector<std::string>& wheres) {
  if (envs.size() != runs.size() || outs.size() != runs.size() || wheres.size() != runs.size())
    throw py::value_error("_output_step: one envelope, out and name a run.");
  const std::size_t length = window_length(start, end, wc);
  std::vector<OutputWindow> windows(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    windows[i].run = runs[i].run.get();
    windows[i].env = require_env(envs[i]);
    // All arrays are checked before output_step runs, so a wrong array for the last channel stops
    // the call before any run advances.
    windows[i].kind = check_out(outs[i], runs[i].run->plan(), length);
    windows[i].out = outs[i].mutable_data();  // checked writable above
  }
  double start_time = 0.0;
  {
    // The trees, the cache, the runs and the arrays' memory, which the
    // caller's lists keep alive: no Python object.
    const ReleaseIf released(true);
    start_time = output_step(windows, wc, start, end, length);
  }
  // The scope above has ended, so the lock is held again here. Float and double outputs are
  // skipped.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (windows[i].kind == OutputKind::codes || windows[i].kind == OutputKind::words)
      answer_report(as_dac_report(windows[i].report), runs[i].options, wheres[i]);
  }
  return start_time;
}

}  // namespace

void register_output(Functions& m) {
  Overloads<py::class_<BoundRun>> run(py::class_<BoundRun>(
      m.scope(), "_ChannelRun",
      "A channel's pass through consecutive windows, its filters' state carried over."));
  run.init(py::init(&make_run), py::arg("filters"), py::arg("complex"), py::arg("matrix"),
           py::arg("iq_offset"), py::arg("offset"), py::arg("full_scale"), py::arg("bits"),
           py::arg("clip"), py::arg("markers"), py::arg("delay"), py::arg("resolution"));
  run.finish();
  m.def("_output_step", &py_output_step, py::arg("runs"), py::arg("envs"), py::arg("wc"),
        py::arg("start"), py::arg("end"), py::arg("outs"), py::arg("wheres"),
        "Advances every run by the window [start, end) of its envelope, written into its out, "
        "the channels in parallel, and returns the window's start time.");
}

}  // namespace ondulix::bind
