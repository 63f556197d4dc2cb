// dsttable: keeps the system's daylight-saving rules (base/time/zqdstrules.h) in step with the tz
// database, read through zdump (Debian packages libc-bin and tzdata).
//
//   dsttable generate > base/time/zqdstoverrides.cpp
//       For every rule, compares the rule's own start and end moments of each year 1986-2039 with
//       the changeovers of the zone that stands for it (tools/dsttable/tzreference.h) and writes
//       the override lists that correct the years that differ. Years the rules' form cannot
//       express exactly get the closest form (least time in the wrong state); they are listed on
//       standard error with the time that stays wrong.
//
//   dsttable report
//       Compares every zone of the zone list (string 131) that has daylight saving, as this build
//       converts it, with the tz zones it names, and lists the years that differ and why.
//
// Run "generate" after a tz database update, rebuild, and run the base tests (suite ZQDstZdump).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/mem/zqmem.h"
#include "base/text/zqenum.h"
#include "base/text/zqresource.h"
#include "base/time/zqdstrules.h"
#include "base/time/zqtime.h"
#include "tools/dsttable/tzreference.h"

namespace {

using tzref::Sample;

struct Span {
  int64_t from;
  int64_t to;
};

int64_t YearStart(int year) { return ZQSecondsFrom1904(year, 1, 1, 0, 0, 0); }

std::string DateText(int64_t t) {
  if (t < 0) return "(before 1904)";
  ZQDateTimeRec d;
  ZQSecondsToDate(uint32_t(t), &d);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", int(d.year), int(d.month),
                int(d.day), int(d.hour), int(d.minute), int(d.second));
  return text;
}

// The spans of year [y0, y1) (standard local time = UTC + standard) in which the zone's offset is
// closer to standard + amount than to standard. *odd receives the seconds in which the offset is
// neither (a change of the standard offset, which no rule can express).
std::vector<Span> DaylightSpans(const std::vector<Sample>& samples, int32_t standard,
                                int32_t amount, int64_t y0, int64_t y1, int64_t* odd) {
  std::vector<int64_t> cuts = {y0};
  for (const Sample& s : samples)
    if (s.utc + standard > y0 && s.utc + standard < y1) cuts.push_back(s.utc + standard);
  cuts.push_back(y1);
  std::vector<Span> spans;
  *odd = 0;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int32_t delta = tzref::StateAt(samples, cuts[i] - standard).gmtoff - standard;
    if (delta != 0 && delta != amount) *odd += cuts[i + 1] - cuts[i];
    const bool on = std::abs(delta - amount) < std::abs(delta);
    if (!on || cuts[i] == cuts[i + 1]) continue;
    if (!spans.empty() && spans.back().to == cuts[i])
      spans.back().to = cuts[i + 1];
    else
      spans.push_back(Span{cuts[i], cuts[i + 1]});
  }
  return spans;
}

bool Inside(const std::vector<Span>& spans, int64_t t) {
  for (const Span& s : spans)
    if (t >= s.from && t < s.to) return true;
  return false;
}

// Seconds of [y0, y1) in which the two sets differ.
int64_t Mismatch(const std::vector<Span>& a, const std::vector<Span>& b, int64_t y0, int64_t y1) {
  std::vector<int64_t> cuts = {y0, y1};
  for (const auto* set : {&a, &b})
    for (const Span& s : *set) {
      cuts.push_back(std::clamp(s.from, y0, y1));
      cuts.push_back(std::clamp(s.to, y0, y1));
    }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  int64_t wrong = 0;
  for (size_t i = 0; i + 1 < cuts.size(); ++i)
    if (Inside(a, cuts[i]) != Inside(b, cuts[i])) wrong += cuts[i + 1] - cuts[i];
  return wrong;
}

// What a year record means, as spans of the year (a record whose start equals its end has no
// daylight saving, whatever the kind).
std::vector<Span> ModelSpans(int16_t kind, int64_t start, int64_t end, int64_t y0, int64_t y1) {
  if (start == end) return {};
  if (kind == kZQDSTNorthern) {
    if (start < end) return {Span{start, end}};
    return {};
  }
  if (start < end) return {Span{y0, y1}};
  return {Span{y0, end}, Span{start, y1}};
}

struct Choice {
  int64_t start;
  int64_t end;
  int64_t wrong;
};

// The year record that best fits the spans (the least time in the wrong state). A record's moments
// must lie in their own year, so a northern period that runs to the end of the year is closed at
// its last second (23:59:59).
Choice BestRecord(int16_t kind, const std::vector<Span>& spans, int64_t y0, int64_t y1) {
  std::vector<int64_t> starts, ends;
  for (const Span& s : spans) {
    starts.push_back(s.from);
    ends.push_back(std::min(s.to, y1 - 1));
  }
  std::vector<std::pair<int64_t, int64_t>> candidates;
  if (kind == kZQDSTNorthern) {
    candidates.push_back({y0, y0});  // no daylight saving
    for (int64_t s : starts)
      for (int64_t e : ends)
        if (s < e) candidates.push_back({s, e});
  } else {
    candidates.push_back({y0, y0});      // no daylight saving
    candidates.push_back({y0, y0 + 1});  // daylight saving the whole year
    ends.push_back(y0);                  // no end this year
    starts.push_back(y1 - 1);            // no start this year: its last second remains
    for (int64_t s : starts)
      for (int64_t e : ends)
        if (e < s) candidates.push_back({s, e});
  }
  Choice best{0, 0, INT64_MAX};
  for (const auto& [s, e] : candidates) {
    const int64_t wrong = Mismatch(spans, ModelSpans(kind, s, e, y0, y1), y0, y1);
    if (wrong < best.wrong) best = Choice{s, e, wrong};
  }
  return best;
}

std::string TzdataVersion() { return tzref::InstalledVersion(); }

std::string Duration(int64_t s) {
  char text[64];
  if (s >= 86400)
    std::snprintf(text, sizeof text, "%.1f days", double(s) / 86400);
  else if (s >= 3600)
    std::snprintf(text, sizeof text, "%.1f hours", double(s) / 3600);
  else
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(s));
  return text;
}

std::string At(int64_t t) {
  ZQDateTimeRec d;
  ZQSecondsToDate(uint32_t(t), &d);
  char text[64];
  std::snprintf(text, sizeof text, "DSTAt(%d, %d, %d, %d, %d, %d)", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return text;
}

int Generate() {
  std::vector<std::string> startRows(kZQDSTRuleCount), endRows(kZQDSTRuleCount);
  for (const tzref::RuleZone& rz : tzref::kRuleZones) {
    std::vector<Sample> samples;
    std::string error;
    if (!tzref::ReadZone(rz.zone, 1980, 2041, &samples, &error)) {
      std::fprintf(stderr, "dsttable: %s\n", error.c_str());
      return 1;
    }
    const tZQDSTRule& rule = kDSTRuleSet[rz.rule];
    std::string& startRow = startRows[rz.rule];
    std::string& endRow = endRows[rz.rule];
    for (int year = kZQDSTFirstYear; year < kZQDSTFirstYear + kZQDSTYearCount; ++year) {
      const int64_t y0 = YearStart(year), y1 = YearStart(year + 1);
      int64_t odd = 0;
      const std::vector<Span> spans =
          DaylightSpans(samples, rz.standardOffset, rule.amount, y0, y1, &odd);
      const Choice best = BestRecord(rule.kind, spans, y0, y1);
      uint32_t ruleStart = 0, ruleEnd = 0;
      (void)ZQDSTRuleMoments(int16_t(rz.rule), year, &ruleStart, &ruleEnd);
      std::string startNote, endNote;
      if (best.start == best.end) {
        startNote = endNote = "  // no daylight saving";
      } else if (rule.kind == kZQDSTSouthern && best.start == y0 && best.end == y0 + 1) {
        startNote = endNote = "  // daylight saving all year";
      } else {
        if (best.start == y1 - 1) startNote = "  // no start this year";
        if (best.end == y1 - 1) endNote = "  // goes on into the next year";
      }
      if (best.start != ruleStart) startRow += "        " + At(best.start) + "," + startNote + "\n";
      if (best.end != ruleEnd) endRow += "        " + At(best.end) + "," + endNote + "\n";
      if (odd > 0)
        std::fprintf(stderr, "rule %d (%s) %d: %s at an offset no rule expresses\n", rz.rule,
                     rz.zone, year, Duration(odd).c_str());
      if (best.wrong > 0) {
        std::string periods;
        for (const Span& s : spans)
          periods += " [" + DateText(s.from) + ", " + DateText(s.to) + ")";
        std::fprintf(stderr, "rule %d (%s) %d: %s in the wrong state; daylight saving%s\n", rz.rule,
                     rz.zone, year, Duration(best.wrong).c_str(),
                     periods.empty() ? " none" : periods.c_str());
      }
    }
  }

  std::printf(
      "// Generated by tools/dsttable (\"dsttable generate\") from the tz database, version %s,\n"
      "// read with zdump; do not edit. Each rule's overrides are the years 1986-2039 in which\n"
      "// the changeovers of the zone named differ from the rule's own start and end rules.\n"
      "// A year whose start equals its end has no daylight saving; a southern year with daylight\n"
      "// saving throughout starts at its first second and ends at its second. A record cannot\n"
      "// hold a moment of the next year, so a northern period that goes on into the next year\n"
      "// ends at 23:59:59 on 31 December, and a southern year whose daylight saving ends without\n"
      "// starting again starts at that second: that one second is in the wrong state.\n"
      "#include \"base/time/zqdstoverrides.h\"\n\n"
      "const char kZQDSTTzdataVersion[] = \"%s\";\n\n",
      TzdataVersion().c_str(), TzdataVersion().c_str());
  std::map<int, const char*> zoneOf;
  for (const tzref::RuleZone& rz : tzref::kRuleZones) zoneOf[rz.rule] = rz.zone;
  for (int list = 0; list < 2; ++list) {
    std::printf("const uint32_t %s[kZQDSTRuleCount][kZQDSTOverrideSlots] = {\n",
                list == 0 ? "kZQDSTStartOverrides" : "kZQDSTEndOverrides");
    for (int r = 0; r < kZQDSTRuleCount; ++r) {
      const std::string& row = list == 0 ? startRows[r] : endRows[r];
      if (zoneOf.count(r) == 0) {
        std::printf("    {},  // %d: no daylight saving\n", r);
      } else if (row.empty()) {
        std::printf("    {},  // %d: %s\n", r, zoneOf[r]);
      } else {
        std::printf("    {\n        // %d: %s\n%s    },\n", r, zoneOf[r], row.c_str());
      }
    }
    std::printf("};\n%s", list == 0 ? "\n" : "");
  }
  return 0;
}

// ---- report ----

// The tz zones each entry of the zone list names (by zone number).
struct ListZones {
  int zoneNumber;
  std::vector<const char*> zones;
};
const ListZones kListZones[] = {
    {80, {"America/Anchorage"}},
    {100, {"America/Los_Angeles", "America/Tijuana"}},
    {140, {"America/Denver"}},
    {160, {"America/Chicago"}},
    {180, {"America/Mexico_City"}},
    {240, {"America/New_York", "America/Toronto"}},
    {280, {"America/Halifax"}},
    {310, {"America/Santiago"}},
    {320, {"America/St_Johns"}},
    {340, {"America/Sao_Paulo"}},
    {440, {"Europe/London", "Europe/Dublin", "Europe/Lisbon"}},
    {460, {"Europe/Amsterdam", "Europe/Copenhagen"}},
    {480, {"Europe/Madrid"}},
    {500, {"Europe/Paris"}},
    {520, {"Europe/Belgrade", "Europe/Sarajevo", "Europe/Skopje"}},
    {540, {"Europe/Sofia", "Europe/Zagreb"}},
    {560, {"Europe/Budapest", "Europe/Prague", "Europe/Warsaw"}},
    {580, {"Europe/Brussels", "Europe/Berlin", "Europe/Zurich"}},
    {590, {"Europe/Rome", "Europe/Stockholm", "Europe/Vienna"}},
    {600, {"Europe/Athens", "Europe/Istanbul", "Europe/Minsk"}},
    {620, {"Europe/Bucharest"}},
    {640, {"Africa/Cairo"}},
    {660, {"Africa/Harare", "Africa/Johannesburg"}},
    {680, {"Europe/Helsinki", "Europe/Riga", "Europe/Tallinn", "Europe/Vilnius"}},
    {760, {"Europe/Moscow"}},
    {880, {"Asia/Yekaterinburg"}},
    {1080, {"Asia/Yakutsk"}},
    {1100, {"Australia/Adelaide"}},
    {1160, {"Australia/Sydney", "Australia/Melbourne"}},
    {1200, {"Australia/Hobart"}},
    {1220, {"Asia/Vladivostok"}},
    {1240, {"Australia/Lord_Howe"}},
    {1280, {"Pacific/Auckland"}},
    {1300, {"Pacific/Fiji", "Asia/Kamchatka"}},
    {1340, {"Pacific/Chatham"}},
};

// Reads the zone list (string 131): zone number -> (name, code).
std::map<int, std::pair<std::string, int32_t>> ZoneList() {
  std::map<int, std::pair<std::string, int32_t>> list;
  ZQHandle h = ZQGetSingleString(131, uint16_t(20000));
  if (h == 0) return list;
  const auto* data = static_cast<const unsigned char*>(ZQLock(h, nullptr));
  const unsigned char* cursor = data;
  const unsigned char* end = data + ZQGetHandleSize(h) - 1;
  unsigned char name[256];
  int32_t value = -1;
  while (ZQParseEnumerations(&cursor, end, name, &value))
    list[int(uint32_t(value) >> 16)] = {std::string(reinterpret_cast<char*>(name + 1), name[0]),
                                        value};
  ZQUnLock(h, 0);
  ZQDispose(&h);
  return list;
}

int Report() {
  const auto list = ZoneList();
  if (list.empty()) {
    std::fprintf(stderr, "dsttable: no zone list (string 131)\n");
    return 1;
  }
  for (const ListZones& lz : kListZones) {
    auto it = list.find(lz.zoneNumber);
    if (it == list.end()) continue;
    const int32_t code = it->second.second;
    const int rule = (code >> 8) & 0xFF;
    const int32_t standard = int32_t(int8_t(code & 0xFF)) * 900;
    for (const char* zone : lz.zones) {
      std::vector<Sample> samples;
      std::string error;
      if (!tzref::ReadZone(zone, 1980, 2041, &samples, &error)) {
        std::printf("%s: %s\n", zone, error.c_str());
        continue;
      }
      // Years that differ, as ranges; "*" marks a range in which the standard offset differs.
      std::string ranges;
      int from = 0, to = 0;
      bool offsetDiffers = false;
      auto flush = [&]() {
        if (from == 0) return;
        if (!ranges.empty()) ranges += ", ";
        ranges += std::to_string(from);
        if (to != from) {
          ranges += '-';
          ranges += std::to_string(to);
        }
        if (offsetDiffers) ranges += "*";
        from = 0;
        offsetDiffers = false;
      };
      for (int year = kZQDSTFirstYear; year < kZQDSTFirstYear + kZQDSTYearCount; ++year) {
        const int64_t y0 = YearStart(year) - standard, y1 = YearStart(year + 1) - standard;
        std::vector<int64_t> cuts = {y0, y1};
        for (const Sample& s : samples)
          if (s.utc > y0 && s.utc < y1) cuts.push_back(s.utc);
        for (int i = 0; i < kZQDSTYearCount; ++i) {
          tZQDSTYear rec;
          if (ZQGetDSTYear(int16_t(rule), i, &rec) == 0) break;
          for (int64_t t : {int64_t(rec.start), int64_t(rec.end)})
            if (t - standard > y0 && t - standard < y1) cuts.push_back(t - standard);
        }
        std::sort(cuts.begin(), cuts.end());
        int64_t wrong = 0;
        bool standardDiffers = false;
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
          const Sample& tz = tzref::StateAt(samples, cuts[i]);
          const int32_t ours = standard + DSTIncrement(uint32_t(cuts[i] + standard), int16_t(rule));
          if (ours == tz.gmtoff) continue;
          wrong += cuts[i + 1] - cuts[i];
          if (!tz.isdst && tz.gmtoff != standard) standardDiffers = true;
        }
        if (wrong == 0) {
          flush();
          continue;
        }
        if (from != 0 && (to != year - 1 || offsetDiffers != standardDiffers)) flush();
        if (from == 0) from = year;
        to = year;
        offsetDiffers = standardDiffers;
      }
      flush();
      std::printf("%s | %s | rule %d | %s\n", it->second.first.c_str(), zone, rule,
                  ranges.empty() ? "agrees 1986-2039" : ranges.c_str());
    }
  }
  std::printf("(* the tz zone's standard offset differs from the zone code's in that range)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "generate") == 0) return Generate();
  if (argc == 2 && std::strcmp(argv[1], "report") == 0) return Report();
  std::fprintf(stderr, "usage: dsttable generate > base/time/zqdstoverrides.cpp | dsttable report\n");
  return 2;
}
