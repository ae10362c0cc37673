// Program entry.
#include "app/Program.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    // The installed desktop entry's name: Wayland panels match windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.fervane.Fervane"));
    return fervane::app::RunProgram(argc, argv);
}
