// The progress log of a time step: the five progress lines of the TOPMODEL
// example (two inputs, three sub-models) in a step's held scope, written as
// the inserts of each line's parts and as the one entry of the formatted line.
// The console goes to /dev/null, the diagnostics file to the temporary
// directory (removed after each case).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

#include "app/date.h"
#include "app/diagstrm.h"
#include "app/modelobj.h"

namespace {

const std::string kLabels[] = {"temperature", "precipitation", "infiltration_model", "soil_model", "routing_model"};

Date StepDate(int step) { return Date{step % 24, step / 24 % 28 + 1, 1, 2001}; }

template <class Line>
void RunSteps(benchmark::State& state, Line line) {
  std::ofstream null("/dev/null");
  std::streambuf* const console = std::cout.rdbuf(null.rdbuf());
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tarnwell_bench_log_" + std::to_string(::getpid()) + ".xml");
  {
    diagstream diag(file.string(), 4);
    int step = 0;
    for (auto _ : state) {
      const diagstream::HeldEntries held(diag);
      const Date date = StepDate(step++);
      for (const std::string& label : kLabels) line(diag, label, date);
    }
  }
  std::cout.rdbuf(console);
  std::filesystem::remove(file);
  state.SetItemsProcessed(state.iterations());
}

void BM_StepOfInsertedLines(benchmark::State& state) {
  RunSteps(state, [](diagstream& diag, const std::string& label, const Date& date) {
    diag << std::setw(20) << label << " " << date.day << "." << date.month << "." << date.year << " " << date.hour
         << ". h " << "(time of meteo data)" << "[end-entry]";
  });
}

void BM_StepOfProgressEntries(benchmark::State& state) {
  std::string text;
  RunSteps(state, [&](diagstream& diag, const std::string& label, const Date& date) {
    WriteProgressEntry(diag, text, label, date, "(time of meteo data)");
  });
}

}  // namespace

BENCHMARK(BM_StepOfInsertedLines);
BENCHMARK(BM_StepOfProgressEntries);
BENCHMARK_MAIN();
