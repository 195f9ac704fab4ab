// zeph: the shop's counting and reporting program.
#include "zephapp.h"

int main(int argc, char** argv)
{
    return RunZeph(argc, argv);
}
