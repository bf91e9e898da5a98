/*
 * Guards Python objects against a missing or a repeated construction. An instance without a C++
 * value is refused with a TypeError, and guard_constructor puts a wrapper in place of a bound
 * constructor that looks at the instance before passing the call on. It captures the function as
 * it stands, so it has to run after all overloads of that name are registered.
 */
#include <string>

#include "bind.h"

namespace ondulix::bind {

void refuse_uninitialised(py::handle instance) {
  throw py::type_error(std::string(Py_TYPE(instance.ptr())->tp_name) +
                       " object is not initialised: it was made by __new__ without a "
                       "constructor.");
}

void guard_constructor(py::handle cls, const char* name) {
  // Read from the class's own __dict__, so an inherited constructor is not wrapped by mistake: a
  // class without one of its own raises KeyError.
  const py::object constructor = cls.attr("__dict__")[name];
  // Kept for the guard, whose own signature is only *args and **kwargs and would hide the
  // overloads.
  const std::string doc = py::str(constructor.attr("__doc__"));
  const bool setstate = std::string(name) == "__setstate__";
  const py::cpp_function guard(
      [constructor, setstate](const py::args& args, const py::kwargs& kwargs) {
        if (args.empty() || !holds_value(args[0])) return constructor(*args, **kwargs);
        const py::handle type = py::type::handle_of(args[0]);
        if (!setstate) {
          throw py::type_error(std::string(Py_TYPE(args[0].ptr())->tp_name) +
                               " object is already initialised: its constructor cannot run "
                               "again.");
        }
        // A repeated __setstate__ runs on a throwaway instance of the same type: a bad state still
        // raises its usual error, while a good one is dropped and the object keeps its value.
        py::list call(args);
        call[0] = type.attr("__new__")(type);
        constructor(*py::tuple(call), **kwargs);
        return py::none().cast<py::object>();
      },
      py::name(name), py::is_method(cls));
  run_on_any_instance(guard);
  set_docstring(guard, doc.c_str());
  cls.attr(name) = guard;
}

}  // namespace ondulix::bind
