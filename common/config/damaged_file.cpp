// A damaged configuration file is kept, under a new name, before anything
// creates a fresh one in its place.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "common/config/vellum.h"

namespace bx {
namespace {

bool Exists(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

}  // namespace

std::string Vellum_MoveDamagedAside(const std::string& fileName) {
    {
        VellumHandle h = Vellum_OpenINIFile(fileName);
        bool keep = Vellum_INIValid(h) || Vellum_FileMissing(h) || VellumFormOf(fileName) == VellumForm::Unknown;
        Vellum_CloseINIFile(h);
        if (keep) return {};
    }
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside = fileName + ".damaged-" + stamp;
    for (int n = 2; Exists(aside) && n < 1000; ++n) aside = fileName + ".damaged-" + stamp + "-" + std::to_string(n);
    if (std::rename(fileName.c_str(), aside.c_str()) != 0) return {};
    // A journal of the old database goes with it, never into a new one.
    std::string journal = fileName + "-journal";
    if (Exists(journal)) std::rename(journal.c_str(), (aside + "-journal").c_str());
    return aside;
}

}  // namespace bx
