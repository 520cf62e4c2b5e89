// SPDX-License-Identifier: MIT
// libmex of the bundled host: raising errors. The text goes to the call frame and
// control jumps back to the host, past the module's frames. The module's code is
// plain procedural code with nothing to destroy on the way, so a long jump is
// enough, and unlike an exception it crosses DLL boundaries whatever runtime each
// side links.
#include "host_internal.hpp"

extern "C" void mexErrMsgTxt(const char *text)
{
    svh::raiseInCall(text);
}
