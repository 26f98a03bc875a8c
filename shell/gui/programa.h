#pragma once

// The client with its window: the Qt application, the main window (which
// refuses to run beside another copy), sessions through session workers,
// and the system's end-of-session signals (SIGTERM, SIGHUP, SIGINT) closing
// the window without questions. Returns the process's exit code.

namespace vorlat::gui {

int ejecutaCliente(int argc, char** argv);

}  // namespace vorlat::gui
