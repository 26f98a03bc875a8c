// Runs a test program as the window program runs the core: creating the Qt
// application switches the C library to the user's locale, here one whose
// decimal separator is a comma.

#include <clocale>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const char* const kLocale = "es_ES.UTF-8";
    if (!std::setlocale(LC_ALL, kLocale) ||
        std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
        std::fprintf(stderr,
                     "The locale %s is missing; scripts/test.sh generates it "
                     "(localedef -i es_ES -f UTF-8 es_ES.UTF-8).\n",
                     kLocale);
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
