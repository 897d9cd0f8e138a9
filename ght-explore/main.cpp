/*
 * The whole program runs in exploreMain.
 */
#include "explorer.h"

int main(int argc, char** argv)
{
    return exploreMain(argc, argv);
}
