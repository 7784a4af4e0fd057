// bench_gl_peer: the demo scenes drawn by OpenGL ES 3 on Mesa's llvmpipe,
// offscreen (EGL surfaceless platform, a framebuffer object of RGBA8 colour
// and 16-bit depth, 320 x 240 or the size --size gives), as a yardstick for
// our renderer.
//
// The scenes are read with our own loader (meshes, textures, keyframe
// tracks) and placed with our own camera and object matrices; the projection
// is ours for the same frame size (focal length frameFocal(W, H)). Each mesh and texture
// is uploaded once; every frame computes the per-vertex light on the processor
// as our renderer does (the cosine between the vertex normal and the light in
// object space, floored at 0.1), uploads it, draws each object with one call
// (depth test and back-face culling on) and waits for the result (glFinish).
// LP_NUM_THREADS chooses llvmpipe's rasteriser threads; bench/run runs both
// settings. The picture options draw the same state as ours: GL's texturing
// is perspective-correct whatever they say; --mipmaps samples
// GL_NEAREST_MIPMAP_NEAREST from the texture's generated levels, --fog mixes
// toward the fog colour linearly in camera depth in the fragment shader, and
// --cutout discards the texels of that palette index (alpha 0).

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <3dengine/3dengine.h>
#include "demo_scenes.h"
#include "bench_common.h"
#include "png_writer.h"

using namespace halvane;

namespace {

// Our renderer keeps no far plane; this one is far beyond every scene and
// gives a 16-bit depth the same resolution as our inverse depth (about
// z * z / 65536 at distance z).
constexpr float kNear = 1.0f;
constexpr float kFar = 100000.0f;

// The shaders follow "#version 300 es" and the defines of the options drawn
// (FOG, CUTOUT).
const char* kVertexShader = R"(
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in float light;
uniform mat4 toClip;
uniform vec4 depthRow;  // toCamera's z row
out vec2 uv;
out float shade;
out float depth;
void main()
{
    gl_Position = toClip * vec4(position, 1.0);
    uv = texCoord;
    shade = light;
    depth = dot(depthRow, vec4(position, 1.0));
}
)";

// The texel times the light, scaled and brightened as our shade tables do:
// level = light * 31, colour = texel * level / 12 plus 16 per level above 24;
// with fog, mixed toward the fog colour by (depth - near) / (far - near).
const char* kFragmentShader = R"(
precision mediump float;
in vec2 uv;
in float shade;
in float depth;
uniform sampler2D image;
uniform vec3 fogColour;
uniform vec2 fogRange;  // near, far
out vec4 colour;
void main()
{
    vec4 texel = texture(image, uv);
#ifdef CUTOUT
    if (texel.a < 0.5)
        discard;
#endif
    float level = shade * 31.0;
    float extra = max(level - 24.0, 0.0) * (16.0 / 255.0);
    vec3 lit = min(texel.rgb * (level / 12.0) + extra, 1.0);
#ifdef FOG
    lit = mix(lit, fogColour, clamp((depth - fogRange.x) / (fogRange.y - fogRange.x), 0.0, 1.0));
#endif
    colour = vec4(lit, 1.0);
}
)";

struct GpuObject {
    GLuint vertexArray = 0;
    GLuint staticBuffer = 0;  // position and texture coordinates
    GLuint lightBuffer = 0;   // light factor, rewritten every frame
    GLuint indexBuffer = 0;
    GLuint texture = 0;
    GLsizei indexCount = 0;
};

struct PeerScene {
    const SceneTable* table = nullptr;
    Scene scene;                   // meshes, materials and tracks, as our loader reads them
    std::vector<Object3D> objects;  // their placements
    std::vector<GpuObject> gpu;
    std::vector<float> light;  // scratch for the light upload, sized once
};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool fail(const std::string& message)
{
    std::fprintf(stderr, "bench_gl_peer: %s\n", message.c_str());
    return false;
}

bool initContext(std::string* renderer)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return fail("EGL has no eglGetPlatformDisplayEXT");
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
        return fail("the EGL surfaceless platform cannot be initialised");
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return fail("EGL cannot bind OpenGL ES");
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return fail("no OpenGL ES 3 context (EGL error " + std::to_string(eglGetError()) + ")");
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return fail("the context cannot be made current");
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    *renderer = name ? name : "";
    if (renderer->find("llvmpipe") == std::string::npos)
        return fail("the renderer is '" + *renderer + "', not llvmpipe");
    return true;
}

GLuint compileShader(GLenum kind, const char* source, const std::string& defines)
{
    GLuint shader = glCreateShader(kind);
    const std::string text = "#version 300 es\n" + defines + source;
    const char* sources[1] = {text.c_str()};
    glShaderSource(shader, 1, sources, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        fail(std::string("shader does not compile: ") + log);
        return 0;
    }
    return shader;
}

GLuint buildProgram(const PictureSettings& picture)
{
    std::string defines;
    if (picture.fog.on)
        defines += "#define FOG 1\n";
    if (picture.cutout >= 0)
        defines += "#define CUTOUT 1\n";
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, kVertexShader, defines);
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, kFragmentShader, defines);
    if (!vertex || !fragment)
        return 0;
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        fail(std::string("program does not link: ") + log);
        return 0;
    }
    return program;
}

bool buildFramebuffer(int32_t width, int32_t height)
{
    GLuint framebuffer = 0, colour = 0, depth = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return fail("the " + std::to_string(width) + " x " + std::to_string(height) +
                    " RGBA8 + DEPTH16 framebuffer is not complete");
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Our visible faces are those whose corners run clockwise in the picture
    // (their normals point away from the eye); the projection below shows the
    // same picture, so GL's front faces are the clockwise ones.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glClearColor(0, 0, 0, 1);
    return true;
}

// 256 x 256 RGBA from the material's palette indices, top row first (row v
// of the texture is row v of the texels, as our rasteriser reads them); the
// cut-out index, when given, transparent. With mip levels, GL makes them.
GLuint uploadTexture(const Material& material, const PictureSettings& picture)
{
    std::vector<uint8_t> rgba(256 * 256 * 4);
    for (size_t i = 0; i < 256 * 256; ++i) {
        const uint8_t* entry = material.palette + 4 * material.texels[i];
        uint8_t* out = &rgba[i * 4];
        out[0] = entry[0];
        out[1] = entry[1];
        out[2] = entry[2];
        out[3] = material.texels[i] == picture.cutout ? 0 : 255;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (picture.mipmaps)
        glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, picture.mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return name;
}

GpuObject uploadMesh(const Mesh& mesh)
{
    GpuObject gpu;
    std::vector<float> interleaved;
    interleaved.reserve(static_cast<size_t>(mesh.vertexCount) * 5);
    for (int32_t i = 0; i < mesh.vertexCount; ++i) {
        interleaved.insert(interleaved.end(), {mesh.vertices[i].x, mesh.vertices[i].y, mesh.vertices[i].z,
                                               mesh.texCoords[i].u / 256.0f, mesh.texCoords[i].v / 256.0f});
    }
    std::vector<GLuint> indices;
    indices.reserve(static_cast<size_t>(mesh.faceCount) * 3);
    for (int32_t f = 0; f < mesh.faceCount; ++f)
        for (int32_t index : mesh.faces[f].indices)
            indices.push_back(static_cast<GLuint>(index));
    gpu.indexCount = static_cast<GLsizei>(indices.size());

    glGenVertexArrays(1, &gpu.vertexArray);
    glBindVertexArray(gpu.vertexArray);
    glGenBuffers(1, &gpu.staticBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, gpu.staticBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(interleaved.size() * sizeof(float)), interleaved.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glGenBuffers(1, &gpu.lightBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, gpu.lightBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertexCount * sizeof(float)), nullptr,
                 GL_DYNAMIC_DRAW);
    glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, sizeof(float), nullptr);
    glEnableVertexAttribArray(2);
    glGenBuffers(1, &gpu.indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)), indices.data(),
                 GL_STATIC_DRAW);
    glBindVertexArray(0);
    return gpu;
}

bool loadPeerScene(const SceneTable* table, const BenchOptions& options, PeerScene* peer)
{
    peer->table = table;
    std::string error;
    if (!loadScene(peer->scene, *table, &error, SceneFiles{options.dataDir}))
        return fail(error);
    int32_t mostVertices = 0;
    for (const Scene::Object& entry : peer->scene.objects) {
        Object3D object;
        object.mesh = entry.mesh;
        object.material = entry.material;
        GpuObject gpu = uploadMesh(*entry.mesh);
        gpu.texture = uploadTexture(*entry.material, options.picture);
        mostVertices = std::max(mostVertices, entry.mesh->vertexCount);
        peer->gpu.push_back(gpu);
        peer->objects.push_back(std::move(object));
    }
    peer->light.resize(static_cast<size_t>(mostVertices));
    return true;
}

// Camera space (x right, y down, z forward) to clip space for a frame of
// width x height: screen x = width / 2 + f x / z and screen y (from the top)
// = height / 2 + f y / z with f = frameFocal(width, height), as our
// projection gives them; GL's window y grows upward, hence the negated y row.
void projection(Mat4* p, int32_t width, int32_t height)
{
    const float focal = frameFocal(width, height);
    *p = Mat4{};
    p->m[0] = focal / (0.5f * static_cast<float>(width));
    p->m[5] = -focal / (0.5f * static_cast<float>(height));
    p->m[10] = (kFar + kNear) / (kFar - kNear);
    p->m[11] = -2.0f * kFar * kNear / (kFar - kNear);
    p->m[14] = 1.0f;
}

struct GlRenderer {
    int32_t width = kDefaultWidth, height = kDefaultHeight;
    GLuint program = 0;
    GLint toClipLocation = -1;
    GLint depthRowLocation = -1;
    Mat4 projection;
    Camera camera;
};

void drawFrame(GlRenderer& r, PeerScene& scene, int32_t k, uint32_t ms)
{
    float lightWorld[3];
    lightDirectionAt(ms, lightWorld);
    const Vec3 lightDir = {lightWorld[0], lightWorld[1], lightWorld[2]};

    glClear(scene.table->clearsFrame ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_DEPTH_BUFFER_BIT);
    const CameraKey& c = scene.scene.cameraTrack[static_cast<size_t>(k)];
    r.camera.setPosition(c.position.x, c.position.y, c.position.z);
    r.camera.setTarget(c.target.x, c.target.y, c.target.z);
    r.camera.setRoll(c.roll);
    for (size_t j = 0; j < scene.objects.size(); ++j) {
        const ObjectKey& key = scene.scene.objects[j].key(k);
        scene.objects[j].place(key, key.position);
    }
    for (size_t j = 0; j < scene.objects.size(); ++j) {
        Object3D& object = scene.objects[j];
        const Mesh& mesh = *object.mesh;
        const GpuObject& gpu = scene.gpu[j];
        object.computeToCamera(r.camera);
        Mat4 toClip;
        matMultiply(&toClip, &object.toCamera, &r.projection);  // projection x toCamera

        Vec3 light;
        transformPoint(&lightDir, &object.rotationInverse, &light);
        vecNormalize(&light);
        for (int32_t i = 0; i < mesh.vertexCount; ++i) {
            const float l = vecDot(&mesh.normals[i], &light);
            scene.light[static_cast<size_t>(i)] = l >= 0.1f ? l : 0.1f;
        }
        glBindVertexArray(gpu.vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, gpu.lightBuffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(mesh.vertexCount * sizeof(float)),
                        scene.light.data());
        glBindTexture(GL_TEXTURE_2D, gpu.texture);
        glUniformMatrix4fv(r.toClipLocation, 1, GL_TRUE, toClip.m);  // ours are row-major
        glUniform4fv(r.depthRowLocation, 1, object.toCamera.m + 8);
        glDrawElements(GL_TRIANGLES, gpu.indexCount, GL_UNSIGNED_INT, nullptr);
    }
    glFinish();
}

bool savePng(GlRenderer& r, PeerScene& scene, const BenchOptions& options, const std::string& threads)
{
    const int32_t keys = scene.table->keyCount;
    const long last = options.pngKey % keys;
    for (long i = 0; i <= last; ++i)
        drawFrame(r, scene, static_cast<int32_t>(i), static_cast<uint32_t>(i) * options.msPerFrame);
    const size_t w = static_cast<size_t>(r.width), h = static_cast<size_t>(r.height);
    std::vector<uint8_t> rgba(w * h * 4);
    glReadPixels(0, 0, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GL's rows run bottom to top.
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t ch = 0; ch < 3; ++ch)
                rgb[(y * w + x) * 3 + ch] = rgba[((h - 1 - y) * w + x) * 4 + ch];
    const std::string path = options.pngDir + "/llvmpipe_" + threads + "_" + scene.table->program + "_key" +
                             std::to_string(options.pngKey) + ".png";
    std::string error;
    if (!writePng(path.c_str(), r.width, r.height, rgb.data(), &error))
        return fail(error);
    std::printf("%s: key %d saved to %s\n", scene.table->program, options.pngKey, path.c_str());
    return true;
}

// Plays frames from key 0 with the light clock at 0; the time of each frame,
// glFinish included, goes to frameNs.
void playFrames(GlRenderer& r, PeerScene& scene, long frames, uint32_t msPerFrame, int64_t* frameNs)
{
    const int32_t keys = scene.table->keyCount;
    int32_t k = 0;
    for (long i = 0; i < frames; ++i) {
        const Clock::time_point start = Clock::now();
        drawFrame(r, scene, k, static_cast<uint32_t>(i) * msPerFrame);
        if (frameNs)
            frameNs[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        if (++k == keys)
            k = 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    for (int i = 1; i < argc; ++i) {
        const int shared = parseSharedOption(argc, argv, i, options);
        if (shared < 0)
            return 2;
        if (shared == 0) {
            std::printf("usage: bench_gl_peer [options]   (LP_NUM_THREADS sets llvmpipe's threads)\n%s",
                        sharedUsage().c_str());
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    finishOptions(options, HALVANE_DATA_DIR);

    const char* threadsEnv = std::getenv("LP_NUM_THREADS");
    const std::string threads = threadsEnv && *threadsEnv ? std::string("threads") + threadsEnv : "default";
    std::string rendererName;
    if (!initContext(&rendererName))
        return 1;
    GlRenderer r;
    r.width = options.width;
    r.height = options.height;
    r.program = buildProgram(options.picture);
    if (!r.program || !buildFramebuffer(r.width, r.height))
        return 1;
    glUseProgram(r.program);
    r.toClipLocation = glGetUniformLocation(r.program, "toClip");
    r.depthRowLocation = glGetUniformLocation(r.program, "depthRow");
    const FogSettings& fog = options.picture.fog;
    glUniform3f(glGetUniformLocation(r.program, "fogColour"), fog.colour[0] / 255.0f, fog.colour[1] / 255.0f,
                fog.colour[2] / 255.0f);
    glUniform2f(glGetUniformLocation(r.program, "fogRange"), fog.nearZ, fog.farZ);
    glUniform1i(glGetUniformLocation(r.program, "image"), 0);
    glActiveTexture(GL_TEXTURE0);
    projection(&r.projection, r.width, r.height);
    std::printf("renderer: %s, LP_NUM_THREADS=%s, %d x %d; processor: %s, %d online; picture: %s\n",
                rendererName.c_str(), threadsEnv ? threadsEnv : "(unset)", static_cast<int>(r.width),
                static_cast<int>(r.height), processorName().c_str(), processorCount(),
                pictureText(options.picture).c_str());

    std::vector<JsonObject> demos;
    for (const SceneTable* table : options.scenes) {
        PeerScene scene;
        const Clock::time_point loadStart = Clock::now();
        if (!loadPeerScene(table, options, &scene))
            return 1;
        const double loadMs = msSince(loadStart);
        if (options.pngKey >= 0 && !savePng(r, scene, options, threads))
            return 1;

        const int32_t keys = table->keyCount;
        const long frames = framesPerRun(options, keys);
        std::vector<int64_t> frameNs(static_cast<size_t>(frames));
        playFrames(r, scene, warmupFrames(options, keys), options.msPerFrame, nullptr);
        std::vector<double> runNs;
        for (int run = 0; run < options.runs; ++run) {
            playFrames(r, scene, frames, options.msPerFrame, frameNs.data());
            int64_t total = 0;
            for (int64_t ns : frameNs)
                total += ns;
            runNs.push_back(static_cast<double>(total) / static_cast<double>(frames));
        }
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            fail("OpenGL error " + std::to_string(error));
            return 1;
        }
        const Summary ns = summarise(runNs);
        int64_t triangles = 0;
        for (const GpuObject& gpu : scene.gpu)
            triangles += gpu.indexCount / 3;

        std::printf("%s on llvmpipe (%s): %ld frames per run, %d runs, upload %.1f ms\n", table->program,
                    threads.c_str(), frames, options.runs, loadMs);
        std::printf("  frames per second      %10.1f         (min %.1f, max %.1f)\n", 1e9 / ns.median,
                    1e9 / ns.max, 1e9 / ns.min);
        std::printf("  ns per frame           %10.0f         (min %.0f, max %.0f)\n", ns.median, ns.min, ns.max);
        std::printf("  triangles submitted    %10lld per frame\n", static_cast<long long>(triangles));

        JsonObject demo;
        demo.add("name", table->program);
        demo.add("threads", threads);
        demo.add("width", r.width);
        demo.add("height", r.height);
        demo.add("picture", pictureText(options.picture));
        demo.add("frames_per_run", static_cast<double>(frames));
        demo.add("runs", options.runs);
        demo.add("load_ms", loadMs);
        demo.add("fps_median", 1e9 / ns.median);
        demo.add("fps_min", 1e9 / ns.max);
        demo.add("fps_max", 1e9 / ns.min);
        demo.add("ns_per_frame_median", ns.median);
        demo.add("ns_per_frame_min", ns.min);
        demo.add("ns_per_frame_max", ns.max);
        demo.add("triangles_submitted_per_frame", static_cast<double>(triangles));
        demos.push_back(demo);
    }

    if (!options.jsonPath.empty()) {
        JsonObject top;
        top.add("program", "bench_gl_peer");
        top.add("renderer", rendererName);
        top.add("threads", threads);
        top.add("processor", processorName());
        top.add("processors", processorCount());
        top.addObjects("demos", demos);
        if (!writeTextFile(options.jsonPath, top.text() + "\n"))
            return 1;
    }
    return 0;
}
