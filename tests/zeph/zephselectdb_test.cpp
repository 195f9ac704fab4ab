// The parameters dialog's database button as the main window answers it: the selection
// dialog is shown with the current shop, and only a good shop name is taken back.
#include "zephmain.h"

#include "Comserv.h"
#include "options.h"
#include "qtapp.h"
#include "testutil.h"
#include "zarnselectdb.h"

#include <QComboBox>
#include <QDialog>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Opens SelectDatabase to the test and replaces the dialog's modal run: ExecOptionsModal records
// what the dialog shows and types Typed into the shop box instead of waiting for a user.
class TSelectScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::SelectDatabase;
    // Title and ShownShop hold what the last dialog showed; Typed goes into the shop box before
    // the answer.
    std::string Title, ShownShop, Typed;
    // Accepted is returned while true, Rejected once false.
    bool Accept = true;

protected:
    int ExecOptionsModal(QDialog& Dialog) override
    {
        // Any dialog other than the selection dialog is rejected, and nothing is recorded.
        auto* dlg = dynamic_cast<TSelectDatabaseDlg*>(&Dialog);
        if (!dlg)
            return QDialog::Rejected;
        Title = Dialog.windowTitle().toStdString();
        // Read before the edit text is replaced, so it keeps the shop the dialog opened with.
        ShownShop = dlg->GetShopName();
        dlg->CbShopName->setEditText(QString::fromStdString(Typed));
        return Accept ? QDialog::Accepted : QDialog::Rejected;
    }
};

class ZephSelectDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        fs::create_directories(dir.file("prog"));
        // The runtime folder and registry root point into the temporary folder, so settings are
        // read and written there.
        env_.push_back(std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.str()));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", dir.file("registry")));
        cwd_ = std::make_unique<testutil::ChangeDir>(dir.path());
        SetProgramFolderForTesting(dir.file("prog"));
    }
    void TearDown() override
    {
        // Undone in reverse order of SetUp, the working folder first and the environment last.
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
        env_.clear();
    }
    testutil::TempDir dir;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
    std::unique_ptr<testutil::ChangeDir> cwd_;
};

} // namespace

TEST_F(ZephSelectDatabase, OkTakesBackTheNormalisedShopAndCancelOrABadNameTakesNothing)
{
    TSelectScreen w(std::vector<std::string>{});
    TDbSelection values{"db1", "D:\\Zarn\\zarn.fdb", "ZEPHUSER", "secret", "OLDSHOP"};

    // "  Lyon Part Dieu " comes back as "LYONPARTDIEU": spaces dropped, letters upper-cased.
    w.Typed = "  Lyon Part Dieu ";
    ASSERT_TRUE(w.SelectDatabase(values));
    EXPECT_EQ(w.Title, SSelectDatabaseTitle);
    EXPECT_EQ(w.ShownShop, "OLDSHOP");
    EXPECT_EQ(values.ShopName, "LYONPARTDIEU");

    // Keeps the values of the accepted call, so the next two calls can be shown to change nothing.
    const TDbSelection before = values;
    w.Accept = false;
    w.Typed = "ANOTHER";
    EXPECT_FALSE(w.SelectDatabase(values));
    w.Accept = true;
    // A name of spaces only is refused even though the dialog is accepted.
    w.Typed = "   ";
    EXPECT_FALSE(w.SelectDatabase(values));
    for (const TDbSelection* v : {&values}) {
        EXPECT_EQ(v->ShopName, before.ShopName);
        EXPECT_EQ(v->Host, before.Host);
        EXPECT_EQ(v->Database, before.Database);
        EXPECT_EQ(v->UserName, before.UserName);
        EXPECT_EQ(v->Password, before.Password);
    }
}
