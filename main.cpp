#include <cstdlib>

#include "window/scan_controller.h"
#include "window/startup.h"

int main(int argc, char** argv) {
    const int code = ombrel::RunOmbrel(argc, argv);
    // A worker may still walk, even hang in the kernel on a dead mount: end without running
    // static destructors under it. The program writes nothing, so nothing is lost.
    if (ombrel::ScanController::WorkersRunning() > 0) std::_Exit(code);
    return code;
}
