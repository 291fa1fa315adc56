/*
 * Hands the command line to ProcessEntry::run and returns its result as the exit code.
 */
#include "entry/ProcessEntry.h"

int main(int argc, char **argv)
{
    return ProcessEntry::run(argc, argv);
}
