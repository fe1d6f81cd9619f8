// The dashboard and the alert rules in contrib/ name only metrics the
// server exports, with labels those metrics have: a renamed family or label
// would otherwise leave an empty panel or an alert that can never fire.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "metrics/counters.hpp"
#include "metrics/exposition.hpp"

namespace quorlane::metrics {
namespace {

// Every sample name of the page (a histogram's _bucket, _sum and _count
// included) and every family name, each with the label names its samples
// carry.
std::map<std::string, std::set<std::string>> exportedNames() {
  // One request, so that the request counter has a sample with its labels.
  countHttpRequest(routeSlot("/healthz"), 200);
  LiveFigures live;
  live.cluster = LiveFigures::Cluster{};
  std::istringstream page(renderMetrics(live, "test"));
  std::map<std::string, std::set<std::string>> names;
  const std::regex label(R"(([a-zA-Z_][a-zA-Z0-9_]*)=")");
  std::string family;
  std::string line;
  while (std::getline(page, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      family = line.substr(7, line.find(' ', 7) - 7);
      names[family];
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::string name = line.substr(0, line.find_first_of("{ "));
    auto& labels = names[name];
    std::string labelText = line.substr(name.size(), line.rfind(' ') - name.size());
    for (auto it = std::sregex_iterator(labelText.begin(), labelText.end(), label);
         it != std::sregex_iterator(); ++it) {
      labels.insert((*it)[1].str());
      names[family].insert((*it)[1].str());
    }
  }
  return names;
}

std::string readSource(const std::string& relative) {
  std::ifstream in(std::string(QUORLANE_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(in.good()) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MonitoringNames, DashboardAndAlertsUseOnlyExportedNamesAndLabels) {
  const auto exported = exportedNames();
  ASSERT_TRUE(exported.count("quorlane_store_call_duration_seconds_bucket"));
  const std::regex metric(R"(\b((?:quorlane|process)_[a-z0-9_]+)\b(\{[^}]*\})?)");
  const std::regex matcher(R"(([a-zA-Z_][a-zA-Z0-9_]*)\s*(=~|!~|!=|=))");
  // Added by Prometheus to every series it scrapes, or the histogram's own.
  const std::set<std::string> scrapeLabels = {"job", "instance", "le"};
  for (const char* file : {"contrib/grafana/quorlane.json", "contrib/prometheus/alerts.yml",
                           "contrib/prometheus/alerts_test.yml"}) {
    SCOPED_TRACE(file);
    const std::string text = readSource(file);
    std::set<std::string> used;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), metric); it != std::sregex_iterator();
         ++it) {
      const std::string name = (*it)[1].str();
      used.insert(name);
      auto found = exported.find(name);
      if (found == exported.end()) {
        ADD_FAILURE() << name << " is not exported";
        continue;
      }
      const std::string selector = (*it)[2].str();
      for (auto m = std::sregex_iterator(selector.begin(), selector.end(), matcher);
           m != std::sregex_iterator(); ++m) {
        const std::string labelName = (*m)[1].str();
        EXPECT_TRUE(scrapeLabels.count(labelName) || found->second.count(labelName))
            << name << " has no label " << labelName;
      }
    }
    // Each file watches more than a couple of families.
    EXPECT_GE(used.size(), 4u);
  }
}

}  // namespace
}  // namespace quorlane::metrics
