/*
 * Copies the built bundle into a test's own directory, loads the copy through the host and helps
 * tests find symbols, convert frames to ticks and read text. The constructor copies, then seeds
 * the storage, then loads, so a seed is in place before the module is loaded. A failed load
 * throws, so no test body runs on a half-built fixture.
 */
#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <stdexcept>

namespace sonmerith::driver_test {

std::filesystem::path built_module(Module module) {
    return module == Module::Deliverable ? SONMERITH_AUDIO_MODULE : SONMERITH_AUDIO_TEST_MODULE;
}

std::filesystem::path copy_bundle(const std::filesystem::path& directory, Module module, bool with_icon) {
    // <bundle>/Contents/Linux/SonmerithAudio.so
    const std::filesystem::path built = built_module(module);
    // Climbs from the module file over Linux and Contents to the bundle itself.
    const std::filesystem::path built_bundle = built.parent_path().parent_path().parent_path();
    const std::filesystem::path bundle = directory / "SonmerithAudio.driver";
    std::filesystem::copy(built_bundle, bundle, std::filesystem::copy_options::recursive);
    if (!with_icon) std::filesystem::remove(bundle / "Contents" / "Resources" / "DeviceIcon.icns");
    return bundle / "Contents" / "Linux" / built.filename();
}

LoadedPlugIn::LoadedPlugIn(PlugInOptions options, const std::function<void(pluginhost::PlugInStorage&)>& seed)
    : clock_(options.timebase) {
    module_ = copy_bundle(dir_.path(), options.module, options.with_icon);
    bundle_ = module_.parent_path().parent_path().parent_path();
    if (seed) seed(storage_);
    auto loaded = pluginhost::Host::load(module_, "SonmerithAudio_Create", clock_, storage_);
    if (!loaded) throw std::runtime_error(loaded.error());
    host_ = std::move(*loaded);
}

void* LoadedPlugIn::symbol(const char* name) const {
    // The module is loaded already; this only finds it again.
    void* handle = dlopen(module_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    void* found = dlsym(handle, name);
    // Drops only the reference this dlopen took; the host's own keeps the module mapped and the
    // symbol valid.
    dlclose(handle);
    return found;
}

std::uint64_t LoadedPlugIn::ticks_for_frames(double frames, double rate) const {
    const auto timebase = clock_.timebase();
    const double nanoseconds = frames / rate * 1e9;
    // Rounds up so the ticks never cover less than the duration: 1 frame at 44100 is 22675.7 ns,
    // 544.2 ticks at 125/3 ns each, so 545.
    return static_cast<std::uint64_t>(std::ceil(nanoseconds * timebase.denominator / timebase.numerator));
}

std::optional<std::string> read_text(pluginhost::Host& host, splug_object_id object, std::uint32_t selector) {
    auto value = host.read_value(object, address(selector));
    if (!value || value->kind() != SPLUG_VALUE_STRING) return std::nullopt;
    return value->text();
}

}  // namespace sonmerith::driver_test
