/*
 * Wraps the standard streams as Qt devices and exits with the status runKinrollTool returns for
 * the arguments after the program name.
 */
#include "data/process_setup.h"
#include "tool/kinroll_tool.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

int main(int argc, char *argv[])
{
    kinroll::reportFileSizeLimitAsWriteError();
    QCoreApplication app(argc, argv);
    QFile in, out, err;
    in.open(stdin, QIODevice::ReadOnly);
    out.open(stdout, QIODevice::WriteOnly);
    // Unbuffered, so a progress line shows without waiting for a newline.
    err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    const kinroll::ToolStreams streams{&in, &out, &err, isatty(STDERR_FILENO) == 1,
                                       isatty(STDOUT_FILENO) == 1};
    return kinroll::runKinrollTool(app.arguments().mid(1), streams);
}
