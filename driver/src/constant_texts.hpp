/*
 * Defines the names, identifiers and storage keys as compile-time constants, so callers can pass
 * their address without creating or allocating a value. The device name and UID come from
 * constants in the core namespace, so both sides share one spelling.
 */
#pragma once

// The fixed texts the plug-in answers with, as immortal string values.

#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/pluginhost/plugin_values.h"

namespace sonmerith::driver::text {

inline constexpr splug_value kManufacturer = SPLUG_CONSTANT_STRING("Sonmerith");
// ReadStoredName falls back to this name when the storage holds no string.
inline constexpr splug_value kDefaultBoxName = SPLUG_CONSTANT_STRING("Sonmerith");
inline constexpr splug_value kBoxModelName = SPLUG_CONSTANT_STRING("Sonmerith Audio");
inline constexpr splug_value kBoxUID = SPLUG_CONSTANT_STRING("sonmerith.box");
inline constexpr splug_value kBoxSerialNumber = SPLUG_CONSTANT_STRING("00000001");
inline constexpr splug_value kBoxFirmwareVersion = SPLUG_CONSTANT_STRING("1.0");
inline constexpr splug_value kDeviceName = SPLUG_CONSTANT_STRING(core::kVirtualDeviceName);
inline constexpr splug_value kDeviceUID = SPLUG_CONSTANT_STRING(core::kVirtualDeviceUid);
inline constexpr splug_value kDeviceModelUID = SPLUG_CONSTANT_STRING("sonmerith.audio.model");
// The plug-in's own bundle.
inline constexpr splug_value kResourceBundle = SPLUG_CONSTANT_STRING("");

// Host storage keys.
inline constexpr splug_value kStorageBoxAcquired = SPLUG_CONSTANT_STRING("box acquired");
// Changing a key orphans whatever was stored under the old one.
inline constexpr splug_value kStorageBoxName = SPLUG_CONSTANT_STRING("box name");

}  // namespace sonmerith::driver::text
