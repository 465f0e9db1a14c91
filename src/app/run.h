// The process from its entry to its end: builds the application shell, its shared state and the
// window `main`, runs the main loop, and stops cleanly on exit.
#pragma once

namespace app {

// Builds and runs the application; returns the process's exit status (0 after a normal exit
// and after a second launch that handed over to the running instance). A failure to start
// writes "démarrage de Morvelin: <error>" to standard error and ends the process with status
// 101.
int run(int argc, char** argv);

}  // namespace app
