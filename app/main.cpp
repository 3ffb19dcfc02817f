/*
 * Hands the command line to runKinroll(), whose result becomes the exit status.
 */
#include "app/kinroll_app.h"

int main(int argc, char *argv[])
{
    return kinroll::runKinroll(argc, argv);
}
