#include "aubade.h"

#include "Comserv.h"
#include "export_run.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zivcfg.h"

#include <cerrno>
#include <vector>

std::string AubadeTarget(const std::string& DayFile, const std::string& Folder)
{
    const std::size_t cut = DayFile.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? DayFile : DayFile.substr(cut + 1);
    if (Folder.empty())
        return "\\" + name;
    return JoinPath(Folder, name);
}

void ExportAubade(const std::string& DayFile, const std::string& Folder)
{
    TZivConfig config;
    std::vector<std::string> lines;
    config.ReadDataLines(MapWindowsPath(DayFile), lines);

    const std::string target = AubadeTarget(DayFile, Folder);
    // The outside system may read the file at any moment: it is replaced whole, at the end
    // of the export run.
    try {
        TExportRunScope scope;
        scope.Run().StageFile(target, JoinLinesCRLF(lines), "AUBADE", nullptr);
        scope.FinishOrThrow();
    } catch (const std::runtime_error& e) {
        throw EAubadeError(e.what());
    }
}
