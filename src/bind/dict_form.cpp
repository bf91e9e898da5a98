// to_dict() and from_dict(): a tree as a JSON-ready dict of its distinct
// nodes, and back, every refusal naming the place. Both walks keep their own
// stacks, so no tree the module can build is too deep for them.
#include "dict_form.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "../envelopes/algebra/mix.h"
#include "../envelopes/algebra/shift_prod.h"
#include "../envelopes/algebra/sum.h"
#include "../envelopes/core/types.h"
#include "../envelopes/persistence/serialization.h"
#include "../envelopes/shapes/custom.h"
#include "leaf_binding.h"

namespace ondulix::bind {

// ---- the helpers of dict_form.h ----

py::object field_value(double x) { return py::float_(x); }
py::object field_value(float x) { return py::float_(x); }  // exact as a double
py::object field_value(bool b) { return py::bool_(b); }
py::object field_value(std::int32_t i) { return py::int_(i); }

// The name Python's type object holds, copied out, such as "list" for a list; the error messages
// use it to say what was given.
std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// An empty result has two meanings that callers tell apart by `overflow`: for True or 1.5 it is
// false, since the value is no integer, and for 2**70 it is true, since it is one that 64 bits
// cannot hold. That lets them raise a type error for the first and a value error for the second.
std::optional<std::int64_t> as_int(py::handle value, bool& overflow) {
  overflow = false;
  // bool is a subclass of int in Python, so PyLong_Check alone would take True as 1.
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) return std::nullopt;
  int over = 0;
  // This call reports a value out of range through `over` and sets no Python exception for it, so
  // there is none to clear.
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &over);
  if (over != 0) {
    overflow = true;
    return std::nullopt;
  }
  return v;
}

std::string text_of(py::handle value) {
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) return shown_integer(value);
  return py::repr(value).cast<std::string>();
}

// ---- the concrete class of a node ----

// The class name Python shows for T.
template <class T>
constexpr const char* python_name() {
  // The branches not taken are discarded at compile time, so T::kName is looked up just for a type
  // that none of the tests names.
  if constexpr (std::is_same_v<T, Custom>)
    return "Custom";
  else if constexpr (std::is_same_v<T, EnvMix>)
    return "EnvMix";
  else if constexpr (std::is_same_v<T, EnvShift>)
    return "EnvShift";
  else if constexpr (std::is_same_v<T, EnvSum>)
    return "EnvSum";
  else if constexpr (std::is_same_v<T, EnvProd<float>>)
    return "RealEnvProd";
  else if constexpr (std::is_same_v<T, EnvProd<cfloat>>)
    return "COMPLEXEnvProd";
  else
    return T::kName;
}
template <class T>
inline constexpr const char* kPythonName = python_name<T>();

// The cast is unchecked, so the node must already be known to be a Kind; node_dict() ensures it by
// switching on env_type(). This overload takes a class and the next one a class template, so one
// spelling, visit_as<kind>, serves both in the macros.
template <class Kind, class F>
decltype(auto) visit_as(const AbstractEnvelope& node, F& f) {
  return f(static_cast<const Kind&>(node));
}
// Both products share a tag; the concrete class decides.
template <template <class> class Kind, class F>
decltype(auto) visit_as(const AbstractEnvelope& node, F& f) {
  // One cast at run time is enough: a product that is not the float one is taken to be the cfloat
  // one.
  if (const auto* real = dynamic_cast<const Kind<float>*>(&node)) return f(*real);
  return f(static_cast<const Kind<cfloat>&>(node));
}

namespace {

// ---- to_dict() ----

constexpr const char* kFormat = "ondulix.envelope";
// to_dict() writes this number and from_dict() accepts no other, so raising it makes dicts written
// with the old number unreadable here.
constexpr std::int64_t kVersion = 1;

// A float argument widens to double without loss, and the readers narrow it back to the same
// float: 0.1f is written as 0.10000000149011612 and comes back as 0.1f.
py::float_ number(double x) { return py::float_(x); }
py::list pair(cfloat z) {
  py::list out(2);
  out[0] = number(z.real());
  out[1] = number(z.imag());
  return out;
}

// A node's dictionary, its kind first.
template <class T>
py::dict start() {
  // A Python dict keeps insertion order, so setting the kind here, before a caller adds fields,
  // puts it first in the output.
  py::dict d;
  d["kind"] = kPythonName<T>;
  return d;
}

// One node's dictionary; `children` holds the indices of the children its
// record names, in record order.
class NodeWriter {
 public:
  // The span is borrowed from the walk's index stack, so a writer must be used before that stack
  // changes; to_dict() makes one just for the call that writes the node.
  explicit NodeWriter(std::span<const std::size_t> children) : children_(children) {}

  template <FieldLeaf T>
  py::dict operator()(const T& leaf) const {
    return fields_dict(leaf);
  }
  py::dict operator()(const Custom& c) const {
    py::dict d = start<Custom>();
    d["start"] = number(c.t_start);
    d["dt"] = number(c.dt);
    // Which pointer is set decides the form of the data. With no complex samples the real ones are
    // dereferenced unchecked, so a Custom must hold one of the two.
    if (c.complex_data) {
      py::list data(c.complex_data->size());
      // The list was created at its full size with empty slots, so each index has to be assigned
      // before Python sees it.
      for (std::size_t i = 0; i < c.complex_data->size(); ++i) data[i] = pair((*c.complex_data)[i]);
      d["data"] = data;
    } else {
      py::list data(c.real_data->size());
      for (std::size_t i = 0; i < c.real_data->size(); ++i) data[i] = number((*c.real_data)[i]);
      d["data"] = data;
    }
    return d;
  }
  py::dict operator()(const EnvMix&) const {
    py::dict d = start<EnvMix>();
    // Position 0 is the envelope and position 1 the carrier, the same positions read_mix() links
    // them by.
    d["env"] = children_[0];
    d["carrier"] = children_[1];
    return d;
  }
  py::dict operator()(const EnvShift& s) const {
    py::dict d = start<EnvShift>();
    d["env"] = children_[0];
    d["dt"] = number(s.dt);
    return d;
  }
  py::dict operator()(const EnvProd<float>& p) const {
    py::dict d = start<EnvProd<float>>();
    d["env"] = children_[0];
    d["amp"] = number(p.amp);
    return d;
  }
  py::dict operator()(const EnvProd<cfloat>& p) const {
    py::dict d = start<EnvProd<cfloat>>();
    d["env"] = children_[0];
    d["amp"] = pair(p.amp);
    return d;
  }
  // Sums are written by sum_dict(), from their segments.
  py::dict operator()(const EnvSum&) const { throw std::logic_error("A sum is no plain node."); }

 private:
  std::span<const std::size_t> children_;
};

// A leaf with a field list writes its own dictionary (leaf_binding.h).
template <EnvType Kind>
py::dict leaf_dict(const AbstractEnvelope& node, const NodeWriter& writer) {
  // Custom is written by the writer's own overload, samples and all; the test is made at compile
  // time, so no leaf_binding() is asked for that kind.
  if constexpr (Kind == EnvType::Custom) {
    return writer(static_cast<const Custom&>(node));
  } else {
    return leaf_binding(KindTag<Kind>{}).to_dict(node);
  }
}

// The node's dictionary, written for its concrete class.
py::dict node_dict(const AbstractEnvelope& node, const NodeWriter& writer) {
  switch (node.env_type()) {
// The role column of the kind table picks one of these three macros by token pasting, so each row
// of the table becomes one case of the switch. A row with a new role does not compile until a
// macro for that role is added here.
#define ONDULIX_NODE_DICT_leaf(kind) return leaf_dict<EnvType::kind>(node, writer);
#define ONDULIX_NODE_DICT_carrier(kind) return visit_as<kind>(node, writer);
#define ONDULIX_NODE_DICT_composite(kind) return visit_as<kind>(node, writer);
#define ONDULIX_NODE_DICT(kind, tag, role, samples) \
  case EnvType::kind:                               \
    ONDULIX_NODE_DICT_##role(kind)
    ONDULIX_ENV_KINDS(ONDULIX_NODE_DICT)
#undef ONDULIX_NODE_DICT
#undef ONDULIX_NODE_DICT_composite
#undef ONDULIX_NODE_DICT_carrier
#undef ONDULIX_NODE_DICT_leaf
  }
  // Each case above returns, so control gets here just when env_type() gives a value outside the
  // table.
  throw std::logic_error("A node of no known kind.");
}

py::list numbers(const double* values, std::size_t count) {
  py::list out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = number(values[i]);
  return out;
}

// A run's arrays: {"env": child, "dt": [...], "amp": [...]} ("amp" when it has
// amplitudes, each [re, im] for complex ones).
py::dict align_dict(const PulseRun& run, std::size_t child) {
  py::dict d;
  d["env"] = child;
  d["dt"] = numbers(run.delays(), run.size());
  // Real and complex amplitudes are read through different accessors. A run without amplitudes
  // gets no "amp" key, and read_align() takes the missing key to mean just that.
  if (run.amps() == RunAmps::real) {
    py::list amps(run.size());
    for (std::size_t i = 0; i < run.size(); ++i) amps[i] = number(run.real_amps()[i]);
    d["amp"] = amps;
  } else if (run.amps() == RunAmps::complex) {
    py::list amps(run.size());
    for (std::size_t i = 0; i < run.size(); ++i) amps[i] = pair(run.complex_amps()[i]);
    d["amp"] = amps;
  }
  return d;
}

// A sum whose walk children `named` (its single children, and each run's
// child once) have the indices `children`. A sum that is one run is stored
// as its arrays; in any other, a run's pulses are stored as the nodes they
// stand for.
py::dict sum_dict(std::span<const ChildRef> named, std::span<const std::size_t> children,
                  py::list& nodes) {
  py::dict d = start<EnvSum>();
  // children[0] is the index of the run's child, not of the run, because to_dict() enters the
  // child in the run's place.
  if (named.size() == 1 && named[0].run()) {
    d["align"] = align_dict(*named[0].run(), children[0]);
    return d;
  }
  py::list envs;
  for (std::size_t k = 0; k < named.size(); ++k) {
    const PulseRun* run = named[k].run();
    if (!run) {
      envs.append(children[k]);
      continue;
    }
    // Each pulse becomes a shift, then a product when there are amplitudes, appended ahead of the
    // sum so that children still precede parents. With a child at index 4, five nodes so far and
    // two pulses with amplitudes, the shifts land at 5 and 7, the products at 6 and 8, and `envs`
    // gets 6 and 8.
    for (std::size_t i = 0; i < run->size(); ++i) {
      py::dict shift = start<EnvShift>();
      shift["env"] = children[k];
      shift["dt"] = number(run->delays()[i]);
      nodes.append(shift);
      if (run->amps() != RunAmps::none) {
        py::dict prod =
            run->amps() == RunAmps::real ? start<EnvProd<float>>() : start<EnvProd<cfloat>>();
        // The shift is the last node at this point, so its index must be taken before the product
        // is appended.
        prod["env"] = nodes.size() - 1;
        if (run->amps() == RunAmps::real) {
          prod["amp"] = number(run->real_amps()[i]);
        } else {
          prod["amp"] = pair(run->complex_amps()[i]);
        }
        nodes.append(prod);
      }
      // The last node is the pulse's outermost one: the product if there is one, otherwise the
      // shift.
      envs.append(nodes.size() - 1);
    }
  }
  d["envs"] = envs;
  return d;
}

// ---- from_dict() ----

// A carrier has no constructor that checks it; its reader does.
EnvPtr read_carrier(const NodeReader& r) {
  r.only({"start", "end", "df", "phase", "dynamical"});
  // The fields are packed into a record in memory and handed to MixExp::deserialize(). The order
  // and types of the writes below must therefore match what it reads.
  std::string bytes(MixExp::record_bytes(), '\0');
  RecordSink record(bytes.data(), bytes.size());
  record.f64(r.read<double>("start"));
  record.f64(r.read<double>("end"));
  record.f64(r.read<double>("df"));
  record.f64(r.read<double>("phase"));
  record.boolean(r.read<bool>("dynamical"));
  // Reading the record inside construct() turns a refusal by deserialize() into an error that
  // names this node.
  return r.construct(MixExp::kName, [&] {
    std::size_t pos = 0;
    return MixExp::deserialize(bytes, pos);
  });
}

// The samples: numbers for real data, [re, im] pairs for complex data.
EnvPtr read_custom(const NodeReader& r) {
  r.only({"start", "dt", "data"});
  const double start = r.read<double>("start");
  const double dt = r.read<double>("dt");
  const py::handle data = r.get("data");
  if (!PyList_Check(data.ptr()) && !PyTuple_Check(data.ptr())) {
    r.type_error("data must be a list of numbers or of [re, im] pairs, not " + type_name(data));
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(data);
  const std::size_t n = py::len(items);
  // The first item decides for the whole list, and an empty list counts as real. A mixed list is
  // refused at the first item that does not fit: [[1, 0], 2] fails at data[1].
  const bool is_complex = n > 0 && (PyList_Check(items[0].ptr()) || PyTuple_Check(items[0].ptr()));
  const auto item = [&](std::size_t i) { return "data[" + std::to_string(i) + "]"; };
  if (is_complex) {
    auto samples = std::make_shared<Wave<cfloat>>(n);
    for (std::size_t i = 0; i < n; ++i) (*samples)[i] = r.complex_pair(items[i], item(i));
    return r.construct("Custom", [&] { return std::make_shared<Custom>(start, dt, samples); });
  }
  auto samples = std::make_shared<Wave<float>>(n);
  for (std::size_t i = 0; i < n; ++i) {
    (*samples)[i] = static_cast<float>(r.number(items[i], item(i)));
  }
  return r.construct("Custom", [&] { return std::make_shared<Custom>(start, dt, samples); });
}

EnvPtr read_mix(const NodeReader& r, Links& children) {
  r.only({"env", "carrier"});
  const std::size_t env = r.child("env");
  const std::size_t carrier = r.child("carrier");
  // The carrier is already built, because child() accepts just indices below this node's own.
  if (r.node(carrier)->env_type() != EnvType::MixExp) {
    r.value_error("carrier must refer to a MixExp, and nodes[" + std::to_string(carrier) +
                  "] is not one");
  }
  // Recorded for check_expansion(), which counts children from these links and not from the built
  // node.
  children.nodes = {env, carrier};
  return r.construct("EnvMix", [&] {
    // The mix starts with its children pending and gets them by position: position 0 takes
    // pair[0], the envelope, and position 1 takes pair[1], the carrier.
    auto node = std::make_shared<EnvMix>(PendingChild{});
    const std::vector<EnvPtr> pair{r.node(env), r.node(carrier)};
    const SVIT positions[] = {0, 1};
    node->set_deserialized_env_ptr(positions, pair);
    return EnvPtr(std::move(node));
  });
}

EnvPtr read_shift(const NodeReader& r, Links& children) {
  r.only({"env", "dt"});
  const std::size_t env = r.child("env");
  const double dt = r.read<double>("dt");
  children.nodes = {env};
  return r.construct("EnvShift", [&] { return std::make_shared<EnvShift>(r.node(env), dt); });
}

// T decides what "amp" must be: one number for float, an [re, im] pair for cfloat. Both refuse
// under the owner name "EnvProd", though their kinds in the dict differ.
template <class T>
EnvPtr read_prod(const NodeReader& r, Links& children) {
  r.only({"env", "amp"});
  const std::size_t env = r.child("env");
  const T amp = r.read<T>("amp");
  children.nodes = {env};
  return r.construct("EnvProd", [&] { return std::make_shared<EnvProd<T>>(r.node(env), amp); });
}

EnvPtr read_align(const NodeReader& r, Links& children);

EnvPtr read_sum(const NodeReader& r, Links& children) {
  // The presence of "align" is tested before any field is refused. A node with both "align" and
  // "envs" thus goes to read_align(), whose only() then refuses "envs".
  if (PyDict_GetItemString(r.dict().ptr(), "align") != nullptr) return read_align(r, children);
  r.only({"envs"});
  const py::handle envs = r.get("envs");
  if (!PyList_Check(envs.ptr()) && !PyTuple_Check(envs.ptr())) {
    r.type_error("envs must be a list of node indices, not " + type_name(envs));
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(envs);
  const std::size_t n = py::len(items);
  children.nodes.resize(n);
  std::vector<EnvPtr> nodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    // An index may occur more than once; each occurrence keeps its own entry in the links and so
    // is counted as a separate use.
    children.nodes[i] = r.child_index(items[i], "envs[" + std::to_string(i) + "]");
    nodes[i] = r.node(children.nodes[i]);
  }
  return r.construct("EnvSum", [&] { return std::make_shared<EnvSum>(std::move(nodes)); });
}

// A sum that is one run: {"align": {"env": i, "dt": [...], "amp": [...]}},
// pulse k being EnvShift(env, dt[k]), times amp[k] when there are amplitudes.
EnvPtr read_align(const NodeReader& r, Links& children) {
  r.only({"align"});
  const py::handle align = r.get("align");
  if (!PyDict_Check(align.ptr())) r.type_error("align must be a dict, not " + type_name(align));
  const py::dict run = py::reinterpret_borrow<py::dict>(align);
  bool has_amp = false;
  // only() checks just the node's own keys, so the keys of the nested dict are checked here, and
  // the same pass notes whether there are amplitudes.
  for (const auto item : run) {
    const std::string key = py::str(item.first);
    has_amp = has_amp || key == "amp";
    if (key != "env" && key != "dt" && key != "amp") {
      r.value_error("align has a field it does not take: " + text_of(item.first));
    }
  }
  // The handle returned is borrowed; `run` keeps the dict, and with it the value, alive while the
  // fields are read.
  const auto field = [&](const char* name) -> py::handle {
    PyObject* value = PyDict_GetItemString(run.ptr(), name);
    if (value == nullptr) r.value_error("align is missing its field '" + std::string(name) + "'");
    return value;
  };
  const auto list = [&](const char* name) {
    const py::handle value = field(name);
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) {
      r.type_error("align " + std::string(name) + " must be a list, not " + type_name(value));
    }
    return py::reinterpret_borrow<py::sequence>(value);
  };
  const std::size_t env = r.child_index(field("env"), "align env");
  const py::sequence dts = list("dt");
  const std::size_t n = py::len(dts);
  std::vector<double> dt(n);
  for (std::size_t k = 0; k < n; ++k) {
    dt[k] = r.number(dts[k], "align dt[" + std::to_string(k) + "]");
  }
  children.nodes = {env};
  // The dict names the child once, but each of the n pulses uses it, so it is counted n times.
  children.times = n;
  RunPtr pulses;
  if (!has_amp) {
    // Without amplitudes a pulse stands for one shift, which the sum refers to: one node and one
    // reference each. The shift's reference to the shared child is counted through `times`.
    children.own_nodes = children.own_references = n;
    pulses = r.construct("", [&] { return copied_run(r.node(env), dt, "align"); });
  } else {
    // With amplitudes a pulse stands for a shift and a product, with one reference from the sum to
    // the product and one from the product to the shift. Three pulses give 6 nodes and 6
    // references.
    children.own_nodes = children.own_references = 2 * n;
    const py::sequence amps = list("amp");
    // The lengths must agree before the loops below, which index `amps` up to the length of dt.
    if (py::len(amps) != n) {
      r.value_error("align amp must hold as many values as dt (" + std::to_string(n) + "), not " +
                    std::to_string(py::len(amps)));
    }
    const auto item = [](std::size_t k) { return "align amp[" + std::to_string(k) + "]"; };
    // As with a Custom's data, the first amplitude decides between real and complex, and an item
    // of the other form is refused by its index.
    if (n > 0 && (PyList_Check(amps[0].ptr()) || PyTuple_Check(amps[0].ptr()))) {
      std::vector<cfloat> amp(n);
      for (std::size_t k = 0; k < n; ++k) amp[k] = r.complex_pair(amps[k], item(k));
      pulses = r.construct("", [&] { return copied_run(r.node(env), dt, amp, "align"); });
    } else {
      std::vector<float> amp(n);
      for (std::size_t k = 0; k < n; ++k) amp[k] = static_cast<float>(r.number(amps[k], item(k)));
      pulses = r.construct("", [&] { return copied_run(r.node(env), dt, amp, "align"); });
    }
  }
  return r.construct("EnvSum", [&] {
    auto sum = std::make_shared<EnvSum>();
    sum->append(pulses);
    return EnvPtr(std::move(sum));
  });
}

using Reader = EnvPtr (*)(const NodeReader&, Links&);

// Fits a reader without children to the Reader signature. The links keep their defaults, so
// check_expansion() counts the leaf as one node with no references.
template <EnvPtr (*Read)(const NodeReader&)>
EnvPtr leaf_reader(const NodeReader& r, Links&) {
  return Read(r);
}

// The reader of a leaf kind: a leaf with a field list through its
// constructor (leaf_binding.h), the two others their own way.
template <EnvType Kind>
Reader leaf_reader_of() {
  if constexpr (Kind == EnvType::MixExp) {
    return &leaf_reader<read_carrier>;
  } else if constexpr (Kind == EnvType::Custom) {
    return &leaf_reader<read_custom>;
  } else {
    return leaf_binding(KindTag<Kind>{}).from_dict;
  }
}

// Every kind a node may name, by its Python class name: the leaves of the
// kind table, then the composites.
const std::vector<std::pair<std::string_view, Reader>>& readers() {
  static const std::vector<std::pair<std::string_view, Reader>> table = [] {
    std::vector<std::pair<std::string_view, Reader>> out;
// #kind is a string literal, so the name outlives the table and ends in a null character;
// from_dict() relies on both when it passes data() on as a plain C string.
#define ONDULIX_LEAF_READER_leaf(kind) out.emplace_back(#kind, leaf_reader_of<EnvType::kind>());
#define ONDULIX_LEAF_READER_carrier(kind) ONDULIX_LEAF_READER_leaf(kind)
// Empty on purpose: composites read their children too, so they are added by hand below.
#define ONDULIX_LEAF_READER_composite(kind)
#define ONDULIX_LEAF_READER(kind, tag, role, samples) ONDULIX_LEAF_READER_##role(kind)
    ONDULIX_ENV_KINDS(ONDULIX_LEAF_READER)
#undef ONDULIX_LEAF_READER
#undef ONDULIX_LEAF_READER_composite
#undef ONDULIX_LEAF_READER_carrier
#undef ONDULIX_LEAF_READER_leaf
    out.insert(out.end(), {{"EnvMix", &read_mix},
                           {"EnvShift", &read_shift},
                           {"RealEnvProd", &read_prod<float>},
                           {"COMPLEXEnvProd", &read_prod<cfloat>},
                           {"EnvSum", &read_sum}});
    return out;
  }();
  return table;
}

[[noreturn]] void refuse_top(const std::string& what) { throw py::value_error(what); }

// The reader's bound on shared parts: the nodes the root reaches, counted at
// each use, within what its height and child references allow.
void check_expansion(const std::vector<EnvPtr>& built, const std::vector<Links>& children,
                     std::size_t root, const std::string& where) {
  // Children have lower indices than their parents, so nothing above the root can be reached and
  // root + 1 entries suffice.
  std::vector<bool> reached(root + 1, false);
  reached[root] = true;
  std::uint64_t references = 0;
  // Going down from the root meets each parent before its children, so one pass marks all that is
  // reached and counts the references along the way.
  for (std::size_t i = root + 1; i-- > 0;) {
    if (!reached[i]) continue;
    references += children[i].own_references + children[i].times * children[i].nodes.size();
    for (const std::size_t c : children[i].nodes) reached[c] = true;
  }
  const std::uint64_t limit =
      kExpansionPerLevel * built[root]->nesting_depth() * (references + 1) + kExpansionSlack;
  // Expanded sizes are built upwards, each child before its parents. If node 0 is a leaf and each
  // later node is a sum naming the one before it twice, the sizes run 1, 3, 7, 15 and so on,
  // doubling with each level while the references grow by two.
  std::vector<std::uint64_t> expanded(root + 1, 0);
  for (std::size_t i = 0; i <= root; ++i) {
    if (!reached[i]) continue;
    const Links& links = children[i];
    // A size is capped at limit + 1, which stands for "too many"; the exact count beyond the limit
    // is not needed.
    std::uint64_t e = std::min<std::uint64_t>(1 + links.own_nodes, limit + 1);
    for (const std::size_t c : links.nodes) {
      // Saturating: times * expanded[c] may not fit.
      const std::uint64_t uses = links.times == 0 ? 0
                                 : expanded[c] > (limit + 1) / links.times
                                     ? limit + 1
                                     : links.times * expanded[c];
      e = std::min(e + uses, limit + 1);
    }
    expanded[i] = e;
  }
  if (expanded[root] > limit) {
    refuse_top(where + " expands to more than " + std::to_string(limit) +
               " nodes when its shared parts are counted at each use, more than its size allows");
  }
}

}  // namespace

// Every distinct node once, each after its children, the root last.
JsonDict to_dict(const AbstractEnvelope& root) {
  py::list nodes;
  // Indices of the nodes that may be met more than once; a node whose only
  // owner is its parent is met once.
  boost::unordered_flat_map<const AbstractEnvelope*, std::size_t> index;
  // `kids` and `resolved` are stacks that run in parallel, with the children of the innermost open
  // node at their end.
  std::vector<ChildRef> kids;         // the children of the open nodes
  std::vector<std::size_t> resolved;  // their indices, once known
  struct Open {
    const AbstractEnvelope* node;
    // True when the parent is the node's only owner, in which case it is not entered in `index`.
    bool sole;
    // Positions in `kids`: where this node's children begin, and the next one to look at.
    std::size_t first, next;
  };
  std::vector<Open> open;
  const auto enter = [&](const AbstractEnvelope* node, bool sole) {
    // Must be read before children() adds to `kids`, since it marks where this node's part begins.
    const std::size_t first = kids.size();
    node->children(kids);
    resolved.resize(kids.size());
    open.push_back({node, sole, first, first});
  };
  enter(&root, false);
  // Each turn either takes up one child of the innermost node or, when none is left, writes that
  // node. For a mix of two leaves, the envelope is written at 0 and the carrier at 1, each index
  // going into its slot of `resolved`, and then the mix at 2 with those two.
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next < kids.size()) {
      // Copied, not referenced, because enter() appends to `kids` and may move its storage. `top`
      // may be left dangling by enter() in the same way, so the loop continues straight after that
      // call.
      ChildRef child = kids[top.next++];
      // A run's child is entered once, so no run makes its nodes.
      if (const PulseRun* run = child.run()) child = ChildRef(run->child().get(), false);
      if (!child.sole_owner()) {
        if (const auto it = index.find(child.node()); it != index.end()) {
          // `next` has already moved on, so the slot of this child is the one before it.
          resolved[top.next - 1] = it->second;
          continue;
        }
      }
      enter(child.node(), child.sole_owner());
      continue;
    }
    // These spans view the two stacks directly, so the node has to be written before the stacks
    // are cut back below.
    const std::span<const std::size_t> children(resolved.data() + top.first,
                                                kids.size() - top.first);
    if (top.node->env_type() == EnvType::EnvSum) {
      const std::span<const ChildRef> named(kids.data() + top.first, kids.size() - top.first);
      // For a sum holding runs this call may append pulse nodes of its own, so the sum is appended
      // after it and its index is taken later still.
      py::dict sum = sum_dict(named, children, nodes);
      nodes.append(sum);
    } else {
      nodes.append(node_dict(*top.node, NodeWriter(children)));
    }
    const std::size_t at = nodes.size() - 1;
    if (!top.sole) index.emplace(top.node, at);
    kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(top.first), kids.end());
    resolved.resize(top.first);
    open.pop_back();
    // Tells the parent, now innermost again, the index of the child it was waiting for.
    if (!open.empty()) resolved[open.back().next - 1] = at;
  }
  JsonDict out;
  out["format"] = kFormat;
  out["version"] = kVersion;
  out["nodes"] = nodes;
  // The root is closed last, so it is the last node in the list.
  out["root"] = nodes.size() - 1;
  return out;
}

EnvPtr from_dict(py::handle d) {
  if (!PyDict_Check(d.ptr())) {
    throw py::type_error("from_dict takes a dict, not " + type_name(d));
  }
  const py::dict top = py::reinterpret_borrow<py::dict>(d);
  for (const auto item : top) {
    const std::string key = py::str(item.first);
    if (key != "format" && key != "version" && key != "nodes" && key != "root") {
      refuse_top("from_dict got a key it does not take: " + text_of(item.first));
    }
  }
  const auto need = [&](const char* key) -> py::handle {
    PyObject* value = PyDict_GetItemString(top.ptr(), key);
    if (value == nullptr) refuse_top("from_dict is missing the key '" + std::string(key) + "'");
    return value;
  };
  const py::handle format = need("format");
  if (!PyUnicode_Check(format.ptr()) || py::str(format).cast<std::string>() != kFormat) {
    refuse_top("format must be '" + std::string(kFormat) + "' (got " + text_of(format) + ")");
  }
  const py::handle version = need("version");
  bool overflow = false;
  // as_int() also turns away True and 1.0, which Python would call equal to 1.
  const auto v = as_int(version, overflow);
  if (!v || *v != kVersion) {
    refuse_top("version " + text_of(version) + " is not one this release reads (it reads " +
               std::to_string(kVersion) + ")");
  }
  const py::handle nodes = need("nodes");
  if (!PyList_Check(nodes.ptr()) && !PyTuple_Check(nodes.ptr())) {
    throw py::type_error("nodes must be a list of dicts, not " + type_name(nodes));
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(nodes);
  const std::size_t n = py::len(items);
  // Refused before the root is checked, since the message there computes n - 1.
  if (n == 0) refuse_top("nodes must hold at least one node");
  const py::handle root_value = need("root");
  const auto root = as_int(root_value, overflow);
  if (!root && !overflow) {
    throw py::type_error("root must be the index of a node, not " + type_name(root_value));
  }
  // An empty `root` here means an integer too large for 64 bits. The sign is tested before the
  // cast, which would turn a negative index into a huge one. With three nodes, 0 to 2 pass.
  if (!root || *root < 0 || static_cast<std::uint64_t>(*root) >= n) {
    refuse_top("root must be the index of a node, 0 to " + std::to_string(n - 1) + " (got " +
               text_of(root_value) + ")");
  }
  const auto root_index = static_cast<std::size_t>(*root);

  // Nodes the root does not reach are built, and so checked, then dropped.
  std::vector<EnvPtr> built(n);
  // Filled by the readers, entry by entry alongside `built`. Both have their full size from the
  // start, so the references readers hold stay valid.
  std::vector<Links> children(n);
  for (std::size_t i = 0; i < n; ++i) {
    const py::handle item = items[i];
    const std::string at = "nodes[" + std::to_string(i) + "]";
    if (!PyDict_Check(item.ptr()))
      throw py::type_error(at + " must be a dict, not " + type_name(item));
    PyObject* kind = PyDict_GetItemString(item.ptr(), "kind");
    if (kind == nullptr) refuse_top(at + " has no 'kind'");
    if (!PyUnicode_Check(kind)) {
      throw py::type_error(at + " kind must be a str, not " + type_name(kind));
    }
    const std::string name = py::str(kind);
    Reader read = nullptr;
    const char* kind_text = nullptr;
    for (const auto& [known, reader] : readers()) {
      if (known == name) {
        read = reader;
        kind_text = known.data();
      }
    }
    if (read == nullptr) refuse_top(at + " has an unknown kind " + text_of(kind));
    // The reader sees the whole of `built`, whose entries from i on are still null; child_index()
    // keeps a node from naming one of those.
    const NodeReader reader(py::reinterpret_borrow<py::dict>(item), i, kind_text, built);
    built[i] = read(reader, children[i]);
  }
  // Runs after the loop because it needs the root's nesting depth and the links of the nodes below
  // it.
  check_expansion(built, children, root_index,
                  "nodes[" + std::to_string(root_index) + "] (the root)");
  return built[root_index];
}

}  // namespace ondulix::bind
