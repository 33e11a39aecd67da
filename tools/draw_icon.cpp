// Draws the application icon, a blue sphere lit from the top left on a transparent background,
// and writes it as an RGBA PNG, or as a C++ source holding the PNG bytes for the executable.
//
//   nimra_draw_icon <size> <output.png>
//   nimra_draw_icon --cpp <size> <output.cpp>
//
// The icon is drawn here rather than kept as a binary in the tree, so every size (the compiled-in
// default window icon and the hicolor theme icons) comes from one description.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};

// Straight (not premultiplied) RGBA rows, 4 bytes per pixel.
std::vector<uint8_t> draw_sphere(int size) {
  constexpr int kSamples = 4;            // per axis, for a smooth rim
  const Rgb deep{0.075, 0.227, 0.612};   // shadowed side
  const Rgb base{0.145, 0.420, 0.922};   // body colour
  const Rgb light{0.545, 0.757, 1.000};  // lit side
  // Light from the top left and slightly in front of the sphere.
  double lx = -0.55, ly = -0.62, lz = 0.56;
  const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ll, ly /= ll, lz /= ll;

  const double radius = size * 0.46;
  const double centre = size / 2.0;
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4, 0);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, coverage = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples - centre) / radius;
          const double y = (py + (sy + 0.5) / kSamples - centre) / radius;
          const double d2 = x * x + y * y;
          if (d2 > 1.0) continue;
          const double z = std::sqrt(1.0 - d2);
          const double diffuse = std::max(0.0, x * lx + y * ly + z * lz);
          // Blinn-Phong highlight with the viewer straight ahead.
          double hx = lx, hy = ly, hz = lz + 1.0;
          const double hl = std::sqrt(hx * hx + hy * hy + hz * hz);
          hx /= hl, hy /= hl, hz /= hl;
          const double spec = std::pow(std::max(0.0, x * hx + y * hy + z * hz), 48.0) * 0.65;
          // Shade from deep through base to light, then add the highlight.
          Rgb c;
          if (diffuse < 0.5) {
            const double t = diffuse / 0.5;
            c = {deep.r + (base.r - deep.r) * t, deep.g + (base.g - deep.g) * t, deep.b + (base.b - deep.b) * t};
          } else {
            const double t = (diffuse - 0.5) / 0.5;
            c = {base.r + (light.r - base.r) * t, base.g + (light.g - base.g) * t, base.b + (light.b - base.b) * t};
          }
          // A faint rim light keeps the lower right edge from vanishing on dark panels.
          const double rim = std::pow(1.0 - z, 3.0) * 0.18;
          r += std::min(1.0, c.r + spec + rim * 0.4);
          g += std::min(1.0, c.g + spec + rim * 0.6);
          b += std::min(1.0, c.b + spec + rim);
          coverage += 1.0;
        }
      }
      const double n = kSamples * kSamples;
      if (coverage == 0) continue;
      uint8_t* p = &pixels[(static_cast<size_t>(py) * size + px) * 4];
      p[0] = static_cast<uint8_t>(std::lround(r / coverage * 255.0));
      p[1] = static_cast<uint8_t>(std::lround(g / coverage * 255.0));
      p[2] = static_cast<uint8_t>(std::lround(b / coverage * 255.0));
      p[3] = static_cast<uint8_t>(std::lround(coverage / n * 255.0));
    }
  }
  return pixels;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + data.size()));
  put_u32(out, static_cast<uint32_t>(crc));
}

bool encode_png(int size, const std::vector<uint8_t>& rgba, std::vector<uint8_t>& out) {
  static constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.assign(kSignature.begin(), kSignature.end());
  std::vector<uint8_t> ihdr;
  put_u32(ihdr, static_cast<uint32_t>(size));
  put_u32(ihdr, static_cast<uint32_t>(size));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
  put_chunk(out, "IHDR", ihdr);

  // Sub filter on every row: the sphere's smooth gradients compress well with it.
  const size_t stride = static_cast<size_t>(size) * 4;
  std::vector<uint8_t> filtered;
  filtered.reserve((stride + 1) * size);
  for (int y = 0; y < size; ++y) {
    const uint8_t* row = &rgba[y * stride];
    filtered.push_back(1);
    for (size_t i = 0; i < stride; ++i) {
      filtered.push_back(static_cast<uint8_t>(row[i] - (i >= 4 ? row[i - 4] : 0)));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, filtered.data(), static_cast<uLong>(filtered.size()), 9) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool as_cpp = argc == 4 && std::string(argv[1]) == "--cpp";
  if (!(argc == 3 || as_cpp)) {
    std::cerr << "usage: nimra_draw_icon [--cpp] <size> <output>\n";
    return 2;
  }
  const int size = std::atoi(argv[as_cpp ? 2 : 1]);
  const std::string output = argv[as_cpp ? 3 : 2];
  if (size < 8 || size > 1024) {
    std::cerr << "nimra_draw_icon: size must be between 8 and 1024\n";
    return 2;
  }
  std::vector<uint8_t> png;
  if (!encode_png(size, draw_sphere(size), png)) {
    std::cerr << "nimra_draw_icon: compression failed\n";
    return 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (as_cpp) {
    out << "// Generated by nimra_draw_icon: the default window icon, " << size << " x " << size
        << " RGBA PNG. Do not edit.\n#include <span>\n\nnamespace nimra::config {\nnamespace {\n"
        << "alignas(16) const unsigned char kIconPng[] = {";
    for (size_t i = 0; i < png.size(); ++i) {
      if (i % 24 == 0) out << "\n";
      out << static_cast<unsigned>(png[i]) << ",";
    }
    out << "\n};\n}  // namespace\n\nstd::span<const unsigned char> window_icon_png() { return kIconPng; }\n\n"
        << "}  // namespace nimra::config\n";
  } else {
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  if (!out) {
    std::cerr << "nimra_draw_icon: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
