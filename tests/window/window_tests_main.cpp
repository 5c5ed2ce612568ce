#include <gtest/gtest.h>

#include <QApplication>

#include "window/scan_controller.h"
#include "window/startup.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // CTest sets this; the test list is also read at build time, without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    ombrel::PrepareApplication(app);
    const int result = RUN_ALL_TESTS();
    ombrel::ScanController::WaitForWorkers();
    return result;
}
