// The numbers the module and the host exchange, each named once: the entry's version and option
// words, the message classes and codes, and the kinds, flags and modes host functions are given.
// The module passes them exactly so; what a number does beyond what is said here is the host's.
#pragma once

#include <stdint.h>

// --- entry ---

constexpr int32_t kInterfaceVersion = 0x103000;  // tolvaneAPI's answer
constexpr uint32_t kEntryOptionBits = 0x00F00000;  // of the option word, at least one must be set
constexpr uint32_t kEntryVersionMask = 0xF;  // the low four bits of the version word
constexpr uint32_t kEntryVersion = 2;  // must hold this

// tolvaneEntry's results.
constexpr int32_t kEntryStarted = 0;
constexpr int32_t kEntryNoOptionBit = 1;
constexpr int32_t kEntryFunctionMissing = 4;
constexpr int32_t kEntryWrongVersion = 5;

// --- host API groups (their bits and names are listed in host_api.inl) ---

constexpr uint32_t kAllGroups = 0x7FFFFFFF;  // bits 0 to 30: every group is bound
constexpr uint32_t kGroupMessages = 0x200;
constexpr uint32_t kGroupFormats = 0x400;  // saved blocks, arguments, process messages
constexpr uint32_t kGroupModules = 0x8000;
constexpr uint32_t kAlwaysRequestedGroups = kGroupMessages | kGroupFormats | kGroupModules;
constexpr uint32_t kWeightToolGroup = 0x200000;  // looked up again on every binding

// --- message classes and their codes ---

constexpr int32_t kClassItem = 11;  // the life of an item: created, destroyed, loaded, saved
constexpr int32_t kClassWeightTool = 23;  // the weight tool asks for weights
constexpr int32_t kClassInterface = 29;  // the item's interface block
constexpr int32_t kClassUnrouted = 31;  // asked for, never routed: answered with 0

// Item codes (class 11).
constexpr uint64_t kItemCreate = 1;
constexpr uint64_t kItemDestroy = 4;
constexpr uint64_t kItemLoad = 0x800;  // the scene is loaded: read the saved block
constexpr uint64_t kItemSave = 0x1000;  // the scene is saved: write the block
constexpr uint64_t kItemCheckBit27 = 0x8000000;  // two presence checks: 0 when the item has its
constexpr uint64_t kItemCheckBit28 = 0x10000000;  // record, else the missing-record message and 1
constexpr uint64_t kItemCodes = kItemCreate | kItemDestroy | kItemLoad | kItemSave;

// Weight-tool codes (class 23).
constexpr uint64_t kWeightToolSetAll = 1;  // set all weights: one per point of the target object
constexpr uint64_t kWeightToolSpot = 0x20;  // the weight at one position
constexpr uint64_t kWeightToolCodes = kWeightToolSetAll | kWeightToolSpot;

// Interface codes (class 29).
constexpr uint64_t kInterfaceBuild = 1;  // build the block and its controls
constexpr uint64_t kInterfaceCodes = kInterfaceBuild;

constexpr uint64_t kUnroutedCodes = 2;  // what the module asks for of class 31

// fxModuleRegister(kClassKind, name, callback, kClassFlags).
constexpr int32_t kClassKind = 3;
constexpr int32_t kClassFlags = 4096;

// --- messages to the user (fxMessageSend's flags) ---

constexpr int32_t kMissingRecordFlags = 256;  // "lwo weight data not found!", titled "Error"
constexpr int32_t kMissingFunctionFlags = 0x500;  // "<name> could not be found!" at entry, no title

// --- channels ---

constexpr int32_t kChannelKind = 4;  // fxChannelSetup's kind for both channels
constexpr int32_t kIntensityChannel = 0;  // the item's channel index of Intensity
constexpr int32_t kSmoothnessChannel = 1;  // and of Smoothness

// --- the interface ---

// A control handler's mode: the user changed the control, or it is to be brought up to date.
constexpr uint64_t kModeChanged = 0;
constexpr uint64_t kModeRefresh = 1;

constexpr int32_t kRedrawInterface = 34;  // fxInterfaceUpdate(kRedrawInterface, 0)
constexpr int32_t kObjectPopupFlags = 0x2100;  // the last argument of both object popups
// fxCR_PopupList(control, kPopupRefillMode, kPopupRefillWidth, list, 0) gives a popup a new list.
constexpr int32_t kPopupRefillMode = 2;
constexpr int32_t kPopupRefillWidth = 150;

// --- objects and meshes ---

constexpr int32_t kObjectPathFlags = 1;  // fxObjectGetPath's last argument
constexpr int32_t kMeshPointFlags = 1;  // fxMeshPoint's last argument, for target and spot points
