#pragma once

// The plug-in's audio objects. Their ids are fixed: the plug-in never creates or destroys an
// object while it runs.

#include "sonmerith/pluginhost/plugin_interface.h"

#include <array>
#include <cstdint>

namespace sonmerith::driver {

enum ObjectId : splug_object_id {
    kObjectID_PlugIn = 1,
    kObjectID_Box = 2,
    kObjectID_Device = 3,
    kObjectID_Stream_Input = 4,
    kObjectID_Volume_Input_Master = 5,
    kObjectID_Mute_Input_Master = 6,
    kObjectID_DataSource_Input_Master = 7,
    kObjectID_Stream_Output = 8,
    kObjectID_Volume_Output_Master = 9,
    kObjectID_Mute_Output_Master = 10,
    kObjectID_DataSource_Output_Master = 11,
};

// What the device owns, by scope. The data source controls answer their properties but no list
// names them.
inline constexpr std::array<splug_object_id, 3> kOwned_Input{kObjectID_Stream_Input, kObjectID_Volume_Input_Master,
                                                             kObjectID_Mute_Input_Master};
inline constexpr std::array<splug_object_id, 3> kOwned_Output{kObjectID_Stream_Output, kObjectID_Volume_Output_Master,
                                                              kObjectID_Mute_Output_Master};
inline constexpr std::array<splug_object_id, 6> kOwned_Global{
    kObjectID_Stream_Input,  kObjectID_Volume_Input_Master,  kObjectID_Mute_Input_Master,
    kObjectID_Stream_Output, kObjectID_Volume_Output_Master, kObjectID_Mute_Output_Master};
inline constexpr std::array<splug_object_id, 4> kControls{kObjectID_Volume_Input_Master, kObjectID_Mute_Input_Master,
                                                          kObjectID_Volume_Output_Master, kObjectID_Mute_Output_Master};

}  // namespace sonmerith::driver
