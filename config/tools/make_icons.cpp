// Draws the five-bar level-meter icon and writes every icon file the package names:
// 32x32.png (also the tray bitmap), 128x128.png, 128x128@2x.png, icon.icns and icon.ico.
// Run by hand (the `gleam_icons` target); the files it writes are kept in the repository.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Bar {
    int column; // first of its two columns, on the 32-pixel grid
    int top;    // first row
    int bottom; // last row
};

// The level meter: outer bars tallest, then the middle one, then the second and the fourth.
constexpr Bar bars[] = { { 5, 1, 29 }, { 10, 9, 22 }, { 15, 6, 24 }, { 20, 10, 21 }, { 25, 1, 29 } };
constexpr std::uint8_t violet[3] = { 0x82, 0x5F, 0xEC };

// Each bar is a capsule: two pixels wide with round caps inside its end rows, so the ends are
// soft while the bar never reaches outside its columns and rows.
bool inside(double x, double y)
{
    for (auto const& b : bars) {
        double const left = b.column, right = b.column + 2.0;
        double const top = b.top, bottom = b.bottom + 1.0;
        if (x < left || x >= right || y < top || y >= bottom)
            continue;
        double const cx = left + 1.0, radius = 1.0;
        double cy = y;
        if (y < top + radius)
            cy = top + radius;
        else if (y > bottom - radius)
            cy = bottom - radius;
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
            return true;
    }
    return false;
}

std::vector<std::uint8_t> draw(int size)
{
    constexpr int samples = 8;
    double const scale = size / 32.0;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int hits = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx)
                    hits += inside((px + (sx + 0.5) / samples) / scale, (py + (sy + 0.5) / samples) / scale);
            if (hits == 0)
                continue;
            auto* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            p[0] = violet[0];
            p[1] = violet[1];
            p[2] = violet[2];
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * hits / (samples * samples)));
        }
    }
    return rgba;
}

std::vector<std::uint8_t> encode_png(int size, std::vector<std::uint8_t> const& rgba)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t length = 0;
    if (!png_image_write_to_memory(&image, nullptr, &length, 0, rgba.data(), 0, nullptr))
        return {};
    std::vector<std::uint8_t> out(length);
    if (!png_image_write_to_memory(&image, out.data(), &length, 0, rgba.data(), 0, nullptr))
        return {};
    out.resize(length);
    return out;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put_le16(out, static_cast<std::uint16_t>(v));
    put_le16(out, static_cast<std::uint16_t>(v >> 16));
}

struct Image {
    int size;
    std::vector<std::uint8_t> png;
};

// Apple icon file holding PNG chunks.
std::vector<std::uint8_t> make_icns(std::vector<std::pair<char const*, Image const*>> const& chunks)
{
    std::vector<std::uint8_t> body;
    for (auto const& [type, image] : chunks) {
        body.insert(body.end(), type, type + 4);
        put_be32(body, static_cast<std::uint32_t>(8 + image->png.size()));
        body.insert(body.end(), image->png.begin(), image->png.end());
    }
    std::vector<std::uint8_t> out { 'i', 'c', 'n', 's' };
    put_be32(out, static_cast<std::uint32_t>(8 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Windows icon file whose entries are PNG images.
std::vector<std::uint8_t> make_ico(std::vector<Image const*> const& images)
{
    std::vector<std::uint8_t> out;
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (auto const* image : images) {
        out.push_back(static_cast<std::uint8_t>(image->size >= 256 ? 0 : image->size));
        out.push_back(static_cast<std::uint8_t>(image->size >= 256 ? 0 : image->size));
        out.push_back(0); // no palette
        out.push_back(0);
        put_le16(out, 1);  // planes
        put_le16(out, 32); // bits per pixel
        put_le32(out, static_cast<std::uint32_t>(image->png.size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(image->png.size());
    }
    for (auto const* image : images)
        out.insert(out.end(), image->png.begin(), image->png.end());
    return out;
}

bool write_file(std::string const& path, std::vector<std::uint8_t> const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_DIR\n");
        return 2;
    }
    std::string const dir = argv[1];
    Image const small { 32, encode_png(32, draw(32)) };
    Image const medium { 128, encode_png(128, draw(128)) };
    Image const large { 256, encode_png(256, draw(256)) };
    if (small.png.empty() || medium.png.empty() || large.png.empty()) {
        std::fprintf(stderr, "make_icons: PNG encoding failed\n");
        return 1;
    }
    bool ok = write_file(dir + "/32x32.png", small.png);
    ok = write_file(dir + "/128x128.png", medium.png) && ok;
    ok = write_file(dir + "/128x128@2x.png", large.png) && ok;
    // ic11: 16 pt at 2x, ic07: 128 pt, ic13: 128 pt at 2x, ic08: 256 pt.
    ok = write_file(dir + "/icon.icns", make_icns({ { "ic11", &small }, { "ic07", &medium }, { "ic13", &large }, { "ic08", &large } })) && ok;
    ok = write_file(dir + "/icon.ico", make_ico({ &small, &medium, &large })) && ok;
    return ok ? 0 : 1;
}
