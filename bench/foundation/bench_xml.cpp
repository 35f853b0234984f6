// XML loading and saving of deeply nested texts: at the parser's bound, and
// far beyond it (read as damaged). libxml2 reads the same texts as the
// reference figure.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "foundation/xml_document.h"

namespace {

// Builds a 21-byte declaration, then `levels` nine-byte start tags and as many four-byte end tags,
// so the size is 21 + 13 * levels: 20000 levels give 260,021 bytes. Zero levels leave the
// declaration with no root element.
std::string Nested(int levels) {
  std::string s = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < levels; ++i) s += "<e a=\"1\">";
  for (int i = 0; i < levels; ++i) s += "</e>";
  return s;
}

void BM_LoadNested(benchmark::State& state) {
  const std::string text = Nested(int(state.range(0)));
  for (auto _ : state) {
    // The document is built and destroyed inside the loop, so the time covers its teardown as well
    // as the parse.
    XmlDocument d(text.c_str(), kXmlLoadText);
    benchmark::DoNotOptimize(d.root);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SaveNested(benchmark::State& state) {
  const std::string text = Nested(int(state.range(0)));
  // Loaded once, ahead of the loop, so that only ToText is timed.
  XmlDocument d(text.c_str(), kXmlLoadText);
  for (auto _ : state) {
    std::string out = d.ToText(true);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Libxml2LoadNested(benchmark::State& state) {
  const std::string text = Nested(int(state.range(0)));
  for (auto _ : state) {
    // The two flags keep libxml2 from printing messages on every iteration for a text it rejects;
    // it then returns null, which xmlFreeDoc accepts.
    xmlDocPtr d = xmlReadMemory(text.data(), int(text.size()), "nested.xml", nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    benchmark::DoNotOptimize(d);
    xmlFreeDoc(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace

BENCHMARK(BM_LoadNested)->Arg(kXmlMaxDepth)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveNested)->Arg(kXmlMaxDepth)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2LoadNested)->Arg(kXmlMaxDepth)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
