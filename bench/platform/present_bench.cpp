// One frame of the game loop as the window sees it: push a frame, then update (events once and a
// synchronous presentation). Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise,
// so numbers compare across machines without a display.
//
// Arguments: frame width, frame height, window width, window height, virtual buttons.

#include <benchmark/benchmark.h>

#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

SorrelDedavozuWindow* benchWindow(int width, int height) {
  SorrelDedavozuWindow* window = sd_createWindow("bench", 320, 200);
  auto* qt = reinterpret_cast<QWindow*>(window);
  qt->setWindowState(Qt::WindowNoState);
  qt->setGeometry(0, 0, width, height);
  for (int i = 0; i < 100 && (!qt->isExposed() || qt->width() != width); ++i) sd_updateWindow(window);
  return window;
}

void BM_PushAndUpdate(benchmark::State& state) {
  const int frameWidth = static_cast<int>(state.range(0));
  const int frameHeight = static_cast<int>(state.range(1));
  SorrelDedavozuWindow* window =
      benchWindow(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  for (int i = 0; i < state.range(4); ++i) {
    const std::string key = "sorrel_key_" + std::string(1, static_cast<char>('a' + i));
    sd_dedavozu_register_key(window, key.c_str(), key.c_str() + 11, 10 + 11 * i, 90);
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(frameWidth) * frameHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
  VelvoImage frame;
  frame.width = frameWidth;
  frame.height = frameHeight;
  frame.pixels = pixels.data();
  for (auto _ : state) {
    sd_pushImage(window, &frame);
    sd_updateWindow(window);
  }
  sd_destroyWindow(window);
}

void frameArguments(benchmark::internal::Benchmark* b) {
  const int frames[][2] = {{320, 200}, {640, 400}, {1280, 720}};
  const int windows[][2] = {{1920, 1080}, {1080, 1920}};
  for (const auto& f : frames) {
    for (const auto& w : windows) {
      for (const int buttons : {0, 8}) b->Args({f[0], f[1], w[0], w[1], buttons});
    }
  }
  b->ArgNames({"fw", "fh", "ww", "wh", "buttons"});
}

BENCHMARK(BM_PushAndUpdate)
    ->Apply(frameArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
