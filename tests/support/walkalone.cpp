// The walk to a shared file built with the error texts alone, without the file locks: it
// links only if the walk needs nothing from them. Walks the path given as a save does and
// writes to the second argument what it found, or the refusal a save would show.
#include "savetarget.h"
#include "syserror.h"

#include <cerrno>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    TSaveTarget target;
    const bool found = target.Resolve(argv[1]);
    const int err = errno;
    std::string text;
    if (found)
        text = "found " + target.FolderText() + target.Name();
    else if (!LastLockRefusal(err, text))
        text = ErrnoText(err);
    std::ofstream(argv[2], std::ios::binary) << text;
    return found ? 0 : 1;
}
