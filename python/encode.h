// quen.encode: samples or a sound file in, Quen stream bytes out.
#pragma once

#include <pybind11/pybind11.h>

namespace quen::python {

// Adds encode() to the module.
void add_encode(pybind11::module_& module);

}  // namespace quen::python
