/*
 * Passes the process arguments to QstouchApplication::main and returns its result.
 */
#include "qstouch/QstouchApplication.h"

int main(int argc, char *argv[])
{
    return QstouchApplication::main(argc, argv);
}
