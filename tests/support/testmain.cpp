#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    // Files are written locale-free; tests must not depend on the runner's locale.
    std::setlocale(LC_ALL, "C");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
