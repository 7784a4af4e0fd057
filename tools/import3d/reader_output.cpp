// The reader's output format. Little-endian throughout:
//
//     "HVRD" u32 version
//     u8 kind: 0 refusal, 1 model
//     refusal: string reason
//     model:   u64 model meshes, string format, string up axis ("" or an
//                  axis name)
//              u32 count, then that many warnings (strings)
//              u32 count, then per image: u32 width, u32 height, u8 flags
//                  (1 alpha), width * height * 3 bytes RGB [alpha: width *
//                  height bytes]
//              u32 count, then per material: string name, u8 flags (1 colour,
//                  2 textured, 4 repeat u, 8 repeat v), f32 x3 colour, and when
//                  textured u32 image index
//              u32 count, then per mesh: u32 source, u32 material, u8 flags
//                  (1 mirrored, 2 normals, 4 uvs), u32 vertices, f32 x3 per
//                  vertex positions [normals: f32 x3 each] [uvs: f32 x2 each],
//                  u32 triangles, u32 x3 per triangle
//     nothing after
//
// A string is a u32 length and its bytes.
#include <algorithm>
#include <cstring>

#include "reader_output.h"

namespace import3d {

namespace {

constexpr char kMagic[4] = {'H', 'V', 'R', 'D'};
// The decoder accepts this one version and no other, so a change to the layout has to change the
// encoder, the decoder and this number together.
constexpr uint32_t kVersion = 2;
// Both sides use this limit: the writer cuts a longer string to it, the reader refuses one.
constexpr uint32_t kMaxStringBytes = 1 << 16;

// Single bits, combined with |. Some announce an optional field that follows, and the decoder
// refuses bits outside its masks, so a new flag must be added to the mask of its read function
// too.
enum : uint8_t { kMaterialColour = 1, kMaterialTextured = 2, kMaterialRepeatU = 4, kMaterialRepeatV = 8 };
enum : uint8_t { kMeshMirrored = 1, kMeshNormals = 2, kMeshUvs = 4 };
enum : uint8_t { kImageAlpha = 1 };

// Appends values to one byte string with no padding or type marks between them, so the order of
// the calls is the format. Reader has to make the matching calls in the same order.
class Writer {
public:
    void u8(uint8_t v) { out_ += static_cast<char>(v); }
    void u32(uint32_t v)
    {
        // Shifting instead of copying memory gives the same bytes on a host of either byte order:
        // 0x01020304 goes out as 04 03 02 01.
        const char bytes[4] = {static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255),
                               static_cast<char>((v >> 16) & 255), static_cast<char>(v >> 24)};
        out_.append(bytes, 4);
    }
    void u64(uint64_t v)
    {
        // The low half goes first, which keeps all eight bytes little-endian.
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void f32(float v)
    {
        // The bit pattern travels unchanged, so values that are not finite can be sent as well.
        // 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void string(const std::string& s)
    {
        const size_t n = std::min<size_t>(s.size(), kMaxStringBytes);
        u32(static_cast<uint32_t>(n));
        out_.append(s, 0, n);
    }
    void raw(const std::vector<uint8_t>& bytes) { out_.append(bytes.begin(), bytes.end()); }
    // 32-bit values, little-endian.
    template <typename T>
    void words(const std::vector<T>& values)
    {
        static_assert(sizeof(T) == 4);
        const size_t at = out_.size();
        // The string grows once and is then filled through a pointer. No length is written here;
        // the caller sends it with count() or lets another array's count stand for it.
        out_.resize(at + 4 * values.size());
        char* to = out_.data() + at;
        for (const T& v : values) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int i = 0; i < 4; ++i)
                *to++ = static_cast<char>((bits >> (8 * i)) & 255);
        }
    }
    template <typename T>
    void count(const std::vector<T>& v, size_t per)
    {
        // Turns a number of elements into a number of groups: 12 floats at 3 per vertex are 4
        // vertices.
        u32(static_cast<uint32_t>(v.size() / per));
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// A cursor over bytes it does not own, which must outlive it. Each read checks the length before
// touching at_, then moves at_ and left_ by the same amount. A failed read returns false and
// records a reason, so callers can chain reads with || or && and stop at the first failure.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : at_(data), left_(size) {}

    bool u8(uint8_t* v, const char* what)
    {
        if (!need(1, what))
            return false;
        *v = *at_++;
        --left_;
        return true;
    }
    bool u32(uint32_t* v, const char* what)
    {
        if (!need(4, what))
            return false;
        *v = word(at_);
        at_ += 4;
        left_ -= 4;
        return true;
    }
    bool u64(uint64_t* v, const char* what)
    {
        uint32_t lo = 0, hi = 0;
        if (!u32(&lo, what) || !u32(&hi, what))
            return false;
        *v = lo | static_cast<uint64_t>(hi) << 32;
        return true;
    }
    bool f32(float* v, const char* what)
    {
        uint32_t bits = 0;
        if (!u32(&bits, what))
            return false;
        std::memcpy(v, &bits, sizeof *v);
        return true;
    }
    bool string(std::string* s, const char* what)
    {
        uint32_t n = 0;
        if (!u32(&n, what))
            return false;
        // This comes before the test against the bytes left, so an absurd length is reported as
        // too long and not as a truncated input.
        if (n > kMaxStringBytes)
            return fail(std::string(what) + " is longer than " + std::to_string(kMaxStringBytes) + " bytes");
        if (!need(n, what))
            return false;
        s->assign(reinterpret_cast<const char*>(at_), n);
        at_ += n;
        left_ -= n;
        return true;
    }
    // count values of `per` 32-bit words each into out; the length is
    // checked against the bytes left before anything is allocated.
    template <typename T>
    bool words(uint64_t count, size_t per, std::vector<T>* out, const char* what)
    {
        static_assert(sizeof(T) == 4);
        // Dividing the bytes left, instead of multiplying the count, cannot overflow, and it keeps
        // the products below in range. With 100 bytes left and 3 words per value, 100 / 12 allows
        // at most 8.
        if (count > left_ / (4 * per))
            return fail(std::string(what) + ": " + std::to_string(count) + " run past the end");
        out->resize(count * per);
        for (T& v : *out) {
            const uint32_t bits = word(at_);
            std::memcpy(&v, &bits, 4);
            at_ += 4;
        }
        left_ -= count * per * 4;
        return true;
    }
    bool bytes(uint64_t count, std::vector<uint8_t>* out, const char* what)
    {
        if (!need(count, what))
            return false;
        out->assign(at_, at_ + count);
        at_ += count;
        left_ -= count;
        return true;
    }
    bool fail(const std::string& why)
    {
        // The first reason is kept, so the message names the place where decoding first broke. The
        // result is always false, which lets callers write "return fail(...)" or "test ||
        // fail(...)".
        if (why_.empty())
            why_ = why;
        return false;
    }
    size_t left() const { return left_; }
    const std::string& why() const { return why_; }

private:
    static uint32_t word(const uint8_t* p)
    {
        // Built byte by byte because at_ may have any alignment. The casts come before the shifts
        // so that a high top byte does not shift into the sign of an int. The caller has already
        // checked that four bytes are left.
        return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    bool need(uint64_t n, const char* what)
    {
        // fail() runs only when the bytes fall short. n is 64 bits wide so that a large product
        // such as width * height * 3 is compared whole.
        return n <= left_ || fail(std::string("ends inside ") + what);
    }

    const uint8_t* at_;
    size_t left_;
    std::string why_;
};

std::string numbered(const char* what, size_t i) { return std::string(what) + " " + std::to_string(i); }

bool readImage(Reader& r, size_t index, RgbImage* image)
{
    const std::string what = numbered("image", index);
    uint32_t w = 0, h = 0;
    uint8_t flags = 0;
    if (!r.u32(&w, what.c_str()) || !r.u32(&h, what.c_str()) || !r.u8(&flags, what.c_str()))
        return false;
    // The product is formed in 64 bits because it could wrap in 32: 65536 x 65536 would become 0.
    // The sides are bounded before they are narrowed to int below.
    if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide || uint64_t(w) * h > kMaxImageTexels)
        return r.fail(what + " is " + std::to_string(w) + " x " + std::to_string(h) + " texels");
    // An unknown bit could stand for a field this decoder cannot read past, so it refuses the
    // image: flags 3 has bit 2 outside the mask.
    if (flags & ~kImageAlpha)
        return r.fail(what + " has unknown flags " + std::to_string(flags));
    image->width = static_cast<int>(w);
    image->height = static_cast<int>(h);
    // Without the flag alpha stays empty, which is also how the encoder recognises an image that
    // has none.
    return r.bytes(uint64_t(w) * h * 3, &image->rgb, what.c_str()) &&
           (!(flags & kImageAlpha) || r.bytes(uint64_t(w) * h, &image->alpha, what.c_str()));
}

// images is the number of images already decoded, which is why they come before the materials in
// the format. The colour is passed on as read, without a range or finite check.
bool readMaterial(Reader& r, size_t index, size_t images, ReadMaterial* m)
{
    const std::string what = numbered("material", index);
    uint8_t flags = 0;
    if (!r.string(&m->name, what.c_str()) || !r.u8(&flags, what.c_str()) || !r.f32(&m->colour[0], what.c_str()) ||
        !r.f32(&m->colour[1], what.c_str()) || !r.f32(&m->colour[2], what.c_str()))
        return false;
    if (flags & ~(kMaterialColour | kMaterialTextured | kMaterialRepeatU | kMaterialRepeatV))
        return r.fail(what + " has unknown flags " + std::to_string(flags));
    m->hasColour = flags & kMaterialColour;
    m->repeatU = flags & kMaterialRepeatU;
    m->repeatV = flags & kMaterialRepeatV;
    // image keeps its default of -1 here, and no index follows in the bytes.
    if (!(flags & kMaterialTextured))
        return true;
    uint32_t image = 0;
    if (!r.u32(&image, what.c_str()))
        return false;
    if (image >= images)
        return r.fail(what + " names image " + std::to_string(image) + " of " + std::to_string(images));
    m->image = static_cast<int32_t>(image);
    return true;
}

bool readMesh(Reader& r, size_t index, size_t materials, ReadMesh* m)
{
    const std::string what = numbered("mesh", index);
    uint8_t flags = 0;
    uint32_t vertices = 0, triangles = 0;
    if (!r.u32(&m->source, what.c_str()) || !r.u32(&m->material, what.c_str()) || !r.u8(&flags, what.c_str()))
        return false;
    if (flags & ~(kMeshMirrored | kMeshNormals | kMeshUvs))
        return r.fail(what + " has unknown flags " + std::to_string(flags));
    // Indices start at 0, so with 2 materials 0 and 1 pass; with no materials every mesh is
    // refused.
    if (m->material >= materials)
        return r.fail(what + " names material " + std::to_string(m->material) + " of " + std::to_string(materials));
    m->mirrored = flags & kMeshMirrored;
    if (!r.u32(&vertices, what.c_str()))
        return false;
    // A mesh without triangles does pass: its count of 0 reads as an empty list.
    if (vertices == 0)
        return r.fail(what + " has no vertices");
    // The || chain reads the arrays in the order they were written, skipping those whose flag is
    // clear. The one vertex count sizes all three, so their lengths agree: 100 vertices take 1200
    // bytes of positions, 1200 of normals and 800 of uvs.
    if (!r.words(vertices, 3, &m->positions, what.c_str()) ||
        ((flags & kMeshNormals) && !r.words(vertices, 3, &m->normals, what.c_str())) ||
        ((flags & kMeshUvs) && !r.words(vertices, 2, &m->uvs, what.c_str())) ||
        !r.u32(&triangles, what.c_str()) || !r.words(triangles, 3, &m->triangles, what.c_str()))
        return false;
    // After this every corner i has its three floats at positions[3 * i], so code that uses a
    // decoded mesh can rely on its indices.
    for (uint32_t i : m->triangles)
        if (i >= vertices)
            return r.fail(what + " has a triangle corner " + std::to_string(i) + " of " + std::to_string(vertices) +
                          " vertices");
    return true;
}

}  // namespace

// The match is exact: "X", "+x" and the empty string are not axis names. The decoder allows an
// empty up axis by a test of its own.
bool isAxisName(const std::string& name)
{
    for (const char* axis : {"x", "y", "z", "-x", "-y", "-z"})
        if (name == axis)
            return true;
    return false;
}

std::string encodeReaderOutput(const ReaderOutput& output)
{
    Writer w;
    for (char c : kMagic)
        w.u8(static_cast<uint8_t>(c));
    w.u32(kVersion);
    // A refusal ends the output here, so whatever else the struct holds is not sent.
    if (!output.refusal.empty()) {
        w.u8(0);
        w.string(output.refusal);
        return w.take();
    }
    w.u8(1);
    w.u64(output.modelMeshes);
    w.string(output.format);
    w.string(output.up);
    w.count(output.warnings, 1);
    for (const std::string& s : output.warnings)
        w.string(s);
    w.count(output.images, 1);
    for (const RgbImage& image : output.images) {
        w.u32(static_cast<uint32_t>(image.width));
        w.u32(static_cast<uint32_t>(image.height));
        // The flag follows from whether alpha is empty. raw() writes no length; the decoder works
        // it out from width and height, so rgb must hold exactly width * height * 3 bytes and
        // alpha, if present, width * height.
        w.u8(image.alpha.empty() ? 0 : kImageAlpha);
        w.raw(image.rgb);
        w.raw(image.alpha);
    }
    w.count(output.materials, 1);
    for (const ReadMaterial& m : output.materials) {
        w.string(m.name);
        // The test on image decides both the textured bit and whether an index is written below.
        // The two must stay the same, or the decoder would read the following fields out of step.
        w.u8(static_cast<uint8_t>((m.hasColour ? kMaterialColour : 0) | (m.image >= 0 ? kMaterialTextured : 0) |
                                  (m.repeatU ? kMaterialRepeatU : 0) | (m.repeatV ? kMaterialRepeatV : 0)));
        for (float c : m.colour)
            w.f32(c);
        if (m.image >= 0)
            w.u32(static_cast<uint32_t>(m.image));
    }
    w.count(output.meshes, 1);
    for (const ReadMesh& m : output.meshes) {
        w.u32(m.source);
        w.u32(m.material);
        w.u8(static_cast<uint8_t>((m.mirrored ? kMeshMirrored : 0) | (m.normals.empty() ? 0 : kMeshNormals) |
                                  (m.uvs.empty() ? 0 : kMeshUvs)));
        w.count(m.positions, 3);
        // Only the positions' vertex count has been written, so the other arrays must fit it: 4
        // vertices mean 12 floats of positions, 12 of normals and 8 of uvs. An empty array adds no
        // bytes, in line with its cleared flag.
        for (const std::vector<float>* values : {&m.positions, &m.normals, &m.uvs})
            w.words(*values);
        w.count(m.triangles, 3);
        w.words(m.triangles);
    }
    return w.take();
}

// Reads the fields in the order encodeReaderOutput writes them. The header is checked step by step
// with early returns; after it, ok carries the result, each later step runs only while it holds,
// and the reason waits in the Reader until the end.
bool decodeReaderOutput(const uint8_t* data, size_t size, ReaderOutput* out, std::string* why)
{
    *out = ReaderOutput();
    Reader r(data, size);
    uint8_t magic[4] = {};
    uint32_t version = 0;
    uint8_t kind = 0;
    for (uint8_t& b : magic)
        if (!r.u8(&b, "the header")) {
            *why = r.why();
            return false;
        }
    // Compared once all four bytes are in, so an input of 3 bytes is reported as ending inside the
    // header, not as having the wrong one.
    if (std::memcmp(magic, kMagic, 4) != 0) {
        *why = "no HVRD header";
        return false;
    }
    if (!r.u32(&version, "the header") || !r.u8(&kind, "the header")) {
        *why = r.why();
        return false;
    }
    // Checked before kind is interpreted, since its meaning belongs to the version.
    if (version != kVersion) {
        *why = "version " + std::to_string(version) + " (this import3d reads " + std::to_string(kVersion) + ")";
        return false;
    }
    bool ok = true;
    if (kind == 0) {
        // An empty reason is refused because an empty refusal is how ReaderOutput says that there
        // is a model.
        ok = r.string(&out->refusal, "the refusal") && (!out->refusal.empty() || r.fail("an empty refusal"));
    } else if (kind == 1) {
        uint32_t warnings = 0, images = 0, materials = 0, meshes = 0;
        ok = r.u64(&out->modelMeshes, "the mesh count") && r.string(&out->format, "the format") &&
             r.string(&out->up, "the up axis") &&
             (out->up.empty() || isAxisName(out->up) || r.fail("an up axis that is none of x, y, z, -x, -y, -z")) &&
             r.u32(&warnings, "the warning count");
        // The count is not used to reserve memory. Entries are added one by one and the loop stops
        // at the first failed read, so a count of 4 billion with few bytes behind it soon fails.
        // The lists below work the same way.
        for (uint32_t i = 0; ok && i < warnings; ++i) {
            out->warnings.emplace_back();
            ok = r.string(&out->warnings.back(), "a warning");
        }
        ok = ok && r.u32(&images, "the image count");
        for (uint32_t i = 0; ok && i < images; ++i) {
            out->images.emplace_back();
            ok = readImage(r, i, &out->images.back());
        }
        ok = ok && r.u32(&materials, "the material count");
        for (uint32_t i = 0; ok && i < materials; ++i) {
            out->materials.emplace_back();
            // By now images holds as many entries as were announced, so its size is the bound for
            // the material's index; materials serves the meshes in the same way.
            ok = readMaterial(r, i, out->images.size(), &out->materials.back());
        }
        ok = ok && r.u32(&meshes, "the mesh count");
        for (uint32_t i = 0; ok && i < meshes; ++i) {
            out->meshes.emplace_back();
            ok = readMesh(r, i, out->materials.size(), &out->meshes.back());
        }
    } else {
        ok = r.fail("unknown kind " + std::to_string(kind));
    }
    // Bytes left over mean that the two sides disagree about the layout, even if each field read
    // well.
    if (ok && r.left() != 0)
        ok = r.fail(std::to_string(r.left()) + " bytes after the end");
    // why is written only on failure; on success the caller's string stays as it was.
    if (!ok)
        *why = r.why();
    return ok;
}

}  // namespace import3d
