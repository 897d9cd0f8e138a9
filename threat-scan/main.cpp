/*
 * Entry point: hands the arguments to threatScanMain and returns its exit code.
 */
#include "threatscan.h"

int main(int argc, char** argv)
{
    return threatScanMain(argc, argv);
}
