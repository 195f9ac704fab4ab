// The named-parameter splitting of the Firebird binding, without a server.
#include "fbclient.h"

#include <gtest/gtest.h>

namespace {

struct ParamCase {
    const char* sql;
    const char* server;
    std::vector<std::string> names;
};

TEST(FbNamedParams, ColonsOutsideTextsBecomePlaceholders)
{
    const ParamCase cases[] = {
        {"SELECT * FROM SHOPS S WHERE (S.SHOPNAME=:Shopname) ORDER BY S.SHOPNAME",
         "SELECT * FROM SHOPS S WHERE (S.SHOPNAME=?) ORDER BY S.SHOPNAME", {"Shopname"}},
        {"WHERE (T.IDSHOP = :IN_IDSHOP)  AND (T.DDATE = :IN_DATE)", "WHERE (T.IDSHOP = ?)  AND (T.DDATE = ?)",
         {"IN_IDSHOP", "IN_DATE"}},
        // Quoted texts, quoted names and comments keep their colons.
        {"SELECT ':a', 'it''s :b', \"x:y\" FROM T WHERE A=:c", "SELECT ':a', 'it''s :b', \"x:y\" FROM T WHERE A=?",
         {"c"}},
        {"SELECT 1 -- :a\nFROM T /* :b */ WHERE X=:c", "SELECT 1 -- :a\nFROM T /* :b */ WHERE X=?", {"c"}},
        // A name used twice is two placeholders.
        {"A=:p OR B=:P", "A=? OR B=?", {"p", "P"}},
        // An unclosed quote runs to the end and hides what follows.
        {"SELECT 'abc :x", "SELECT 'abc :x", {}},
        {"X = :", "X = :", {}},
    };
    for (const ParamCase& c : cases) {
        std::string server;
        std::vector<std::string> names;
        ParseNamedParams(c.sql, server, names);
        EXPECT_EQ(server, c.server) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

TEST(FbNamedParams, QueryKnowsItsParametersByNameWithoutCase)
{
    TFbQuery q;
    q.SetSQL("SELECT * FROM T WHERE A=:ShopId OR B=:shopid OR C=:Other");
    EXPECT_EQ(q.ParamNames(), (std::vector<std::string>{"ShopId", "Other"}));
    EXPECT_EQ(q.ServerSQL(), "SELECT * FROM T WHERE A=? OR B=? OR C=?");
    q.ParamByName("SHOPID").SetInteger(5);
    EXPECT_EQ(q.ParamByName("ShopId").AsInteger(), 5);
    EXPECT_THROW(q.ParamByName("Missing"), EFbError);
    q.ClearParams();
    EXPECT_TRUE(q.ParamByName("ShopId").IsNull());
    // Without a connection nothing opens.
    EXPECT_THROW(q.Open(), EFbError);
}

} // namespace
