// What an image tick costs: a read while the clipboard changed (fetch, decode, encode, Base64)
// against one while it did not (the remembered answer), and the PNG encoders and their settings
// compared.
#include "codec/base64.hpp"
#include "clipboard/facility.hpp"
#include "codec/image.hpp"
#include "codec/png.hpp"

#include "../tests/support/fake_pasteboard.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace gleam;
using namespace gleam::clipboard;
using namespace gleam::codec;

namespace {

// The macro must expand to a string literal, since the path is built by joining adjacent literals.
std::string const fixture_path = GLEAM_FIXTURES_DIR "/screenshot-3840x2160.png";

std::string const& fixture()
{
    // Read on the first call and kept for the whole process. An unopenable file yields no
    // characters, so a missing and an empty fixture both end in the throw below.
    static std::string const bytes = [] {
        std::ifstream in(fixture_path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), {});
        if (data.empty())
            throw std::runtime_error("missing fixture " + fixture_path);
        return data;
    }();
    return bytes;
}

RgbaImage const& fixture_pixels()
{
    // Decoded once and shared, so the encoder runs compare work on the same pixels.
    static RgbaImage const image = decode_image(as_bytes(fixture())).value();
    return image;
}

void read_image(benchmark::State& state, bool changed)
{
    // An owner that answers at once, offering one PNG, which is decoded as the GTK backend does.
    testing::FakePasteboard board;
    board.png = fixture();
    auto facility = make_facility(board, {});
    std::size_t answer_size = 0;
    // ok is checked as soon as invoke returns, so the reply has to arrive within the call.
    auto tick = [&] {
        bool ok = false;
        facility->invoke("read_image", nlohmann::json::object(), api::Reply([&](api::Reply::Answer answer) {
            ok = answer.has_value();
            answer_size = ok ? answer->get_ref<std::string const&>().size() : 0;
        }));
        if (!ok)
            state.SkipWithError("read_image was rejected");
    };
    // Untimed first read: it leaves an answer to remember, so the unchanged case does not time the
    // initial decode and encode. If it is rejected, the timed loop is not entered.
    tick();
    for (auto _ : state) {
        // The bytes stay the same; moving the count alone marks the clipboard as changed.
        if (changed)
            ++board.count;
        tick();
    }
    state.counters["base64_bytes"] = double(answer_size);
}

void encode_with(benchmark::State& state, png::EncodeSettings settings)
{
    // Fetched before the loop, which keeps reading and decoding the fixture out of the encoder's
    // time.
    auto const& image = fixture_pixels();
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = png::encode(image, settings);
        size = bytes.value().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["png_bytes"] = double(size);
    // Lower is tighter: 0.25 means one PNG byte for every four elements of pixels.
    state.counters["ratio"] = double(size) / double(image.pixels.size());
}

void decode_fixture(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_image(as_bytes(fixture())));
}

void base64_round(benchmark::State& state)
{
    auto const bytes = as_bytes(fixture());
    for (auto _ : state) {
        auto text = base64::encode(bytes);
        benchmark::DoNotOptimize(base64::decode(text));
    }
    // Counts the raw bytes once per round, though each round both encodes and decodes: 3 raw bytes
    // become 4 characters and count as 3.
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}

struct Variant {
    char const* name;
    png::EncodeSettings settings;
};

// Returns a value only so that a namespace-scope variable can be initialised by calling it.
int register_all()
{
    benchmark::RegisterBenchmark("read_image/changed", read_image, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read_image/unchanged", read_image, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("png_decode/fixture", decode_fixture)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("base64/encode+decode", base64_round)->Unit(benchmark::kMillisecond);

    // Fields are positional: level, filters, strategy, deflater. Those left out keep the defaults
    // of EncodeSettings, so the libdeflate rows must spell out a strategy to reach the fourth
    // field.
    Variant const variants[] = {
        { "libpng_defaults", {} },
        { "level1_none", { 1, png::Filters::None, png::Strategy::Default } },
        { "level1_sub", { 1, png::Filters::Sub, png::Strategy::Default } },
        { "level1_up", { 1, png::Filters::Up, png::Strategy::Default } },
        { "level1_all", { 1, png::Filters::All, png::Strategy::Default } },
        { "level1_none_rle", { 1, png::Filters::None, png::Strategy::Rle } },
        { "level3_none", { 3, png::Filters::None, png::Strategy::Default } },
        { "level6_none", { 6, png::Filters::None, png::Strategy::Default } },
        { "level6_paeth", { 6, png::Filters::Paeth, png::Strategy::Default } },
        { "libdeflate1_none", { 1, png::Filters::None, png::Strategy::Default, png::Deflater::Libdeflate } },
        { "libdeflate1_sub", { 1, png::Filters::Sub, png::Strategy::Default, png::Deflater::Libdeflate } },
        { "libdeflate1_up", { 1, png::Filters::Up, png::Strategy::Default, png::Deflater::Libdeflate } },
        { "libdeflate1_paeth", { 1, png::Filters::Paeth, png::Strategy::Default, png::Deflater::Libdeflate } },
        { "libdeflate2_up", { 2, png::Filters::Up, png::Strategy::Default, png::Deflater::Libdeflate } },
        { "libdeflate4_up", { 4, png::Filters::Up, png::Strategy::Default, png::Deflater::Libdeflate } },
        { "libdeflate6_up", { 6, png::Filters::Up, png::Strategy::Default, png::Deflater::Libdeflate } },
    };
    // The joined name, such as "png_encode/level1_up", is a temporary that lives until the whole
    // registration statement ends.
    for (auto const& v : variants)
        benchmark::RegisterBenchmark((std::string("png_encode/") + v.name).c_str(), encode_with, v.settings)->Unit(benchmark::kMillisecond);
    return 0;
}

// Initialised before main runs, so the benchmarks are registered by the time the library looks for
// them.
int const registered = register_all();

}

BENCHMARK_MAIN();
