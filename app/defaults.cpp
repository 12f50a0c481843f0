/*
 * Writes the two data files used when they are missing. The catalogue file gets one empty entry
 * for each category name under the section "Layer1". The promotions file gets one entry for each
 * label, with the label as key and its link as value.
 */
#include "app/defaults.h"

#include "storage/inifile.h"

void WriteDefaultCatalogue(const std::string& path) {
    static const char* const categories[] = {
        "New Channels", "Business News", "Educational", "Entertainment", "Government",
        "Sports",       "Kids",          "Lifestyle",   "Movies",        "Music",
        "News (Live)",  "News (Vod)",    "Weather",     "Shopping",      "Webcam Streams",
    };
    TIniFile ini(path);
    // Each category is written with an empty value, so the default catalogue holds category names
    // and no channels.
    for (const char* name : categories) ini.WriteEntry("Layer1", name, "");
}

void WriteDefaultPromotions(const std::string& path) {
    static const char* const kPcTv = "http://pctv.kelvora-partners.example";
    static const char* const kFilms = "http://films.kelvora-partners.example";
    static const char* const kCinema = "http://cinema.kelvora-partners.example";
    static const struct {
        const char* label;
        const char* link;
    } writes[] = {
        {"Watch TV on Your PC", kPcTv},      {"Free Movies Online", kFilms}, {"Live Sports Anywhere", kFilms},
        {"HD Films on Demand", kFilms},      {"Your PC Is Your TV", kPcTv},  {"Stream 1000+ Channels", kPcTv},
        {"Cinema at Home Tonight", kCinema}, {"Watch TV on Your PC", kPcTv},  // the first entry again: changes nothing
    };
    TIniFile ini(path);
    // The labels become keys of the section; the ticker steps through them in ListKeys order, and
    // a click opens the link stored for the key shown.
    for (const auto& w : writes) ini.WriteEntry("VizID ADS", w.label, w.link);
}
