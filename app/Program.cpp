#include "app/Program.h"

#include <QApplication>

namespace fervane::app {

int RunProgram(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Fervane"));
    return 0;
}

}  // namespace fervane::app
