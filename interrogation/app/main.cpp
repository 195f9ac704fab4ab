// velkor: reads a counting box or concentrator once and writes its day files.
#include "velkorapp.h"

int main(int argc, char** argv)
{
    return RunVelkor(argc, argv);
}
