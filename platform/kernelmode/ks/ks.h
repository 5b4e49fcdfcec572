// The kernel-streaming library: the types, GUIDs and Ks* functions a streaming filter driver builds
// on, in the user-mode kernel. Native 64-bit layouts; records that cross to a client (property data,
// create parameters, stream headers) are read with their sizes bounded by the request's lengths.
//
// How requests carry their buffers here:
// - IOCTL_KS_PROPERTY: the property (KSPROPERTY and what follows it) in
//   Parameters.DeviceIoControl.Type3InputBuffer / InputBufferLength; the data in Irp->UserBuffer /
//   OutputBufferLength, for get and set alike.
// - IOCTL_KS_READ_STREAM / IOCTL_KS_WRITE_STREAM: the KSSTREAM_HEADERs in Irp->UserBuffer /
//   OutputBufferLength.
// - IRP_MJ_CREATE of a filter, pin or allocator: the file object's FileName is "\" + the create item's
//   object class, then, for a child object, "\" and the create parameters (a KSPIN_CONNECT and its
//   KSDATAFORMAT, or a KSALLOCATOR_FRAMING) as raw bytes filling the rest of the name; the parameters
//   start 8-byte aligned. qz::ks::BuildCreateName makes such a name.
// - A device's extension starts with its KSDEVICE_HEADER; the FsContext of every file object the
//   library dispatches for points at a structure that starts with its KSOBJECT_HEADER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/guid.h"
#include "kernelmode/kernel.h"

// ---- GUIDs -------------------------------------------------------------------------------------
inline constexpr GUID KSNAME_Filter = {0x9B365890, 0x165F, 0x11D0, {0xA1, 0x95, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
inline constexpr GUID KSNAME_Pin = {0x146F1A80, 0x4791, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSNAME_Allocator = {0x642F5D00, 0x4791, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// Object classes of create items, as the names carry them.
inline constexpr char16_t KSSTRING_Filter[] = u"{9B365890-165F-11D0-A195-0020AFD156E4}";
inline constexpr char16_t KSSTRING_Pin[] = u"{146F1A80-4791-11D0-A5D6-28DB04C10000}";
inline constexpr char16_t KSSTRING_Allocator[] = u"{642F5D00-4791-11D0-A5D6-28DB04C10000}";

inline constexpr GUID KSPROPSETID_Pin = {0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Topology = {
    0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Stream = {
    0x1FDD8EE1, 0x9CD3, 0x11D0, {0x82, 0xAA, 0x00, 0x00, 0xF8, 0x22, 0xFE, 0x8A}};
inline constexpr GUID KSPROPSETID_StreamAllocator = {
    0xCF6E4342, 0xEC87, 0x11CF, {0xA1, 0x30, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
inline constexpr GUID KSPROPTYPESETID_General = {
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSINTERFACESETID_Standard = {
    0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSMEDIUMSETID_Standard = {
    0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

inline constexpr GUID KSDATAFORMAT_TYPE_AUDIO = {
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// A range's GUID that matches any: GUID_NULL.
inline constexpr GUID KSDATAFORMAT_TYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WILDCARD = GUID_NULL;
inline constexpr GUID KSCATEGORY_DATATRANSFORM = {
    0x2EB07EA0, 0x7E70, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSNODETYPE_ACOUSTIC_ECHO_CANCEL = {
    0xBF963D80, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

// ---- Control codes -----------------------------------------------------------------------------
inline constexpr ULONG IOCTL_KS_PROPERTY = 0x002F0003;
inline constexpr ULONG IOCTL_KS_ENABLE_EVENT = 0x002F0007;
inline constexpr ULONG IOCTL_KS_DISABLE_EVENT = 0x002F000B;
inline constexpr ULONG IOCTL_KS_METHOD = 0x002F000F;
inline constexpr ULONG IOCTL_KS_WRITE_STREAM = 0x002F8013;
inline constexpr ULONG IOCTL_KS_READ_STREAM = 0x002F4017;
inline constexpr ULONG IOCTL_KS_RESET_STATE = 0x002F001B;

// ---- Identifiers and properties ----------------------------------------------------------------
struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
static_assert(sizeof(KSIDENTIFIER) == 24);
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using KSPIN_INTERFACE = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;
using PKSIDENTIFIER = KSIDENTIFIER*;
using PKSPROPERTY = KSPROPERTY*;
using PKSPIN_INTERFACE = KSPIN_INTERFACE*;
using PKSPIN_MEDIUM = KSPIN_MEDIUM*;

inline constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
inline constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
inline constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr ULONG KSPROPERTY_TYPE_RELATIONS = 0x00000400;
inline constexpr ULONG KSPROPERTY_TYPE_SERIALIZESET = 0x00000800;
inline constexpr ULONG KSPROPERTY_TYPE_UNSERIALIZESET = 0x00001000;
inline constexpr ULONG KSPROPERTY_TYPE_SERIALIZERAW = 0x00002000;
inline constexpr ULONG KSPROPERTY_TYPE_UNSERIALIZERAW = 0x00004000;
inline constexpr ULONG KSPROPERTY_TYPE_SERIALIZESIZE = 0x00008000;
inline constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES = 0x00010000;
inline constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// A property addressed to a pin, or to a topology node.
struct KSP_PIN {
  KSPROPERTY Property;
  ULONG PinId;
  ULONG Reserved;
};
static_assert(sizeof(KSP_PIN) == 32);
using PKSP_PIN = KSP_PIN*;
struct KSP_NODE {
  KSPROPERTY Property;
  ULONG NodeId;
  ULONG Reserved;
};
static_assert(sizeof(KSP_NODE) == 32);
using PKSP_NODE = KSP_NODE*;

// Heads a list answer: Size counts the header and every item.
struct KSMULTIPLE_ITEM {
  ULONG Size;
  ULONG Count;
};
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;

// The basic-support answer of a property without a support handler.
struct KSPROPERTY_DESCRIPTION {
  ULONG AccessFlags;
  ULONG DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);
inline constexpr ULONG KS_VT_ILLEGAL = 0xFFFF;

// Pin properties.
inline constexpr ULONG KSPROPERTY_PIN_CINSTANCES = 0;
inline constexpr ULONG KSPROPERTY_PIN_CTYPES = 1;
inline constexpr ULONG KSPROPERTY_PIN_DATAFLOW = 2;
inline constexpr ULONG KSPROPERTY_PIN_DATARANGES = 3;
inline constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;
inline constexpr ULONG KSPROPERTY_PIN_INTERFACES = 5;
inline constexpr ULONG KSPROPERTY_PIN_MEDIUMS = 6;
inline constexpr ULONG KSPROPERTY_PIN_COMMUNICATION = 7;
inline constexpr ULONG KSPROPERTY_PIN_GLOBALCINSTANCES = 8;
inline constexpr ULONG KSPROPERTY_PIN_NECESSARYINSTANCES = 9;
inline constexpr ULONG KSPROPERTY_PIN_PHYSICALCONNECTION = 10;
inline constexpr ULONG KSPROPERTY_PIN_CATEGORY = 11;
inline constexpr ULONG KSPROPERTY_PIN_NAME = 12;
// Topology properties.
inline constexpr ULONG KSPROPERTY_TOPOLOGY_CATEGORIES = 0;
inline constexpr ULONG KSPROPERTY_TOPOLOGY_NODES = 1;
inline constexpr ULONG KSPROPERTY_TOPOLOGY_CONNECTIONS = 2;
inline constexpr ULONG KSPROPERTY_TOPOLOGY_NAME = 3;
// Connection properties.
inline constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;
inline constexpr ULONG KSPROPERTY_CONNECTION_PRIORITY = 1;
inline constexpr ULONG KSPROPERTY_CONNECTION_DATAFORMAT = 2;
inline constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3;
// Stream properties.
inline constexpr ULONG KSPROPERTY_STREAM_ALLOCATOR = 0;
// Allocator properties.
inline constexpr ULONG KSPROPERTY_STREAMALLOCATOR_FUNCTIONTABLE = 0;
inline constexpr ULONG KSPROPERTY_STREAMALLOCATOR_STATUS = 1;

// ---- Property tables ---------------------------------------------------------------------------
// A handler gets the IRP, the request (a copy of the caller's property, at least MinProperty bytes)
// and the data (the caller's buffer, at least MinData bytes). It returns the status and sets
// Irp->IoStatus.Information, which the library presets to MinData for a get and 0 for a set.
using PFNKSHANDLER = NTSTATUS (*)(PIRP irp, PKSIDENTIFIER request, PVOID data);
struct KSPROPERTY_VALUES;  // not used by this library; keep null

struct KSPROPERTY_ITEM {
  ULONG PropertyId;
  PFNKSHANDLER GetPropertyHandler;
  ULONG MinProperty;
  ULONG MinData;
  PFNKSHANDLER SetPropertyHandler;
  const KSPROPERTY_VALUES* Values;
  ULONG RelationsCount;
  const KSPROPERTY* Relations;
  PFNKSHANDLER SupportHandler;
  ULONG SerializedSize;
};
using PKSPROPERTY_ITEM = KSPROPERTY_ITEM*;

struct KSPROPERTY_SET {
  const GUID* Set;
  ULONG PropertiesCount;
  const KSPROPERTY_ITEM* PropertyItem;
  ULONG FastIoCount;
  const void* FastIoTable;  // no fast I/O here; keep null
};
using PKSPROPERTY_SET = KSPROPERTY_SET*;

#define DEFINE_KSPROPERTY_ITEM(id, get, minProperty, minData, set, values, relationsCount, relations, support,         \
                               serializedSize)                                                                         \
  KSPROPERTY_ITEM {                                                                                                    \
    (id), (get), (minProperty), (minData), (set), (values), (relationsCount), (relations), (support), (serializedSize) \
  }
#define DEFINE_KSPROPERTY_SET(set, count, items) \
  KSPROPERTY_SET { (set), (count), (items), 0, nullptr }

// ---- Data formats and ranges -------------------------------------------------------------------
// 8-byte aligned as every format is, so a range or format with a tail rounds up (an audio range is
// 88 bytes, a wave format 88).
struct alignas(8) KSDATAFORMAT {
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
static_assert(sizeof(KSDATAFORMAT) == 64);
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;

struct KSDATARANGE_AUDIO {
  KSDATARANGE DataRange;
  ULONG MaximumChannels;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
};
static_assert(sizeof(KSDATARANGE_AUDIO) == 88);

#ifndef QZ_WAVEFORMATEX_DEFINED
#define QZ_WAVEFORMATEX_DEFINED
#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using PWAVEFORMATEX = WAVEFORMATEX*;
inline constexpr WORD WAVE_FORMAT_PCM = 1;
#endif

struct KSDATAFORMAT_WAVEFORMATEX {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEX WaveFormatEx;
};
static_assert(offsetof(KSDATAFORMAT_WAVEFORMATEX, WaveFormatEx) == 64);
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 88);
using PKSDATAFORMAT_WAVEFORMATEX = KSDATAFORMAT_WAVEFORMATEX*;
// The bytes a format with the wave specifier must have: the header and the wave fields.
inline constexpr ULONG kKsWaveFormatMinSize = 64 + 18;

// ---- Pins ----------------------------------------------------------------------------------------
enum KSPIN_DATAFLOW : LONG { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION : LONG {
  KSPIN_COMMUNICATION_NONE = 0,
  KSPIN_COMMUNICATION_SINK = 1,
  KSPIN_COMMUNICATION_SOURCE = 2,
  KSPIN_COMMUNICATION_BOTH = 3,
  KSPIN_COMMUNICATION_BRIDGE = 4,
};
inline constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
inline constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;
inline constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

// A descriptor without interfaces or mediums stands for the standard ones (standard streaming, any
// instance).
struct KSPIN_DESCRIPTOR {
  ULONG InterfacesCount;
  const KSPIN_INTERFACE* Interfaces;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  ULONG DataRangesCount;
  const PKSDATARANGE* DataRanges;
  KSPIN_DATAFLOW DataFlow;
  KSPIN_COMMUNICATION Communication;
  const GUID* Category;
  const GUID* Name;
};
using PKSPIN_DESCRIPTOR = KSPIN_DESCRIPTOR*;

struct KSPRIORITY {
  ULONG PriorityClass;
  ULONG PrioritySubClass;
};
inline constexpr ULONG KSPRIORITY_LOW = 0x00000001;
inline constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;
inline constexpr ULONG KSPRIORITY_HIGH = 0x80000000;
inline constexpr ULONG KSPRIORITY_EXCLUSIVE = 0xFFFFFFFF;

// The create parameters of a pin: this, then the KSDATAFORMAT (and its tail) right after it.
struct KSPIN_CONNECT {
  KSPIN_INTERFACE Interface;
  KSPIN_MEDIUM Medium;
  ULONG PinId;
  HANDLE PinToHandle;
  KSPRIORITY Priority;
};
static_assert(sizeof(KSPIN_CONNECT) == 72 && offsetof(KSPIN_CONNECT, PinToHandle) == 56);
using PKSPIN_CONNECT = KSPIN_CONNECT*;

enum KSSTATE : LONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
using PKSSTATE = KSSTATE*;
enum KSRESET : LONG { KSRESET_BEGIN = 0, KSRESET_END = 1 };

// Topology.
struct KSTOPOLOGY_CONNECTION {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
};
static_assert(sizeof(KSTOPOLOGY_CONNECTION) == 16);
using PKSTOPOLOGY_CONNECTION = KSTOPOLOGY_CONNECTION*;
struct KSTOPOLOGY {
  ULONG CategoriesCount;
  const GUID* Categories;
  ULONG TopologyNodesCount;
  const GUID* TopologyNodes;
  ULONG TopologyConnectionsCount;
  const KSTOPOLOGY_CONNECTION* TopologyConnections;
  const GUID* TopologyNodesNames;
  ULONG Reserved;
};
using PKSTOPOLOGY = KSTOPOLOGY*;

// ---- Allocators ----------------------------------------------------------------------------------
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER = 0x00000001;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY = 0x00000004;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE = 0x00000008;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;
inline constexpr ULONG KSALLOCATOR_OPTIONF_COMPATIBLE = 0x00000001;
inline constexpr ULONG KSALLOCATOR_OPTIONF_SYSTEM_MEMORY = 0x00000002;

// OptionsFlags when an allocator is created, RequirementsFlags when a pin states its framing.
struct KSALLOCATOR_FRAMING {
  union {
    ULONG OptionsFlags;
    ULONG RequirementsFlags;
  };
  POOL_TYPE PoolType;
  ULONG Frames;
  ULONG FrameSize;
  ULONG FileAlignment;
  ULONG Reserved;
};
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24);
using PKSALLOCATOR_FRAMING = KSALLOCATOR_FRAMING*;

// ---- Streaming -----------------------------------------------------------------------------------
struct KSTIME {
  LONGLONG Time;
  ULONG Numerator;
  ULONG Denominator;
};
struct KSSTREAM_HEADER {
  ULONG Size;
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  LONGLONG Duration;
  ULONG FrameExtent;
  ULONG DataUsed;
  PVOID Data;
  ULONG OptionsFlags;
  ULONG Reserved;
};
static_assert(sizeof(KSSTREAM_HEADER) == 56);
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x00000001;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x00000002;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x00000008;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x00000040;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE = 0x00000080;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;

// KsProbeStreamIrp flags.
inline constexpr ULONG KSPROBE_STREAMREAD = 0x00000000;
inline constexpr ULONG KSPROBE_STREAMWRITE = 0x00000001;
inline constexpr ULONG KSPROBE_ALLOCATEMDL = 0x00000010;
inline constexpr ULONG KSPROBE_PROBEANDLOCK = 0x00000020;
inline constexpr ULONG KSPROBE_SYSTEMADDRESS = 0x00000040;
inline constexpr ULONG KSPROBE_ALLOWFORMATCHANGE = 0x00000080;
inline constexpr ULONG KSPROBE_MODIFY = 0x00000200;
inline constexpr ULONG KSPROBE_STREAMWRITEMODIFY = KSPROBE_MODIFY | KSPROBE_STREAMWRITE;

// ---- Object and device headers, dispatch ---------------------------------------------------------
struct KSIDEVICE_HEADER;
struct KSIOBJECT_HEADER;
using KSDEVICE_HEADER = KSIDEVICE_HEADER*;
using KSOBJECT_HEADER = KSIOBJECT_HEADER*;
using PKSDEVICE_HEADER = KSDEVICE_HEADER*;
using PKSOBJECT_HEADER = KSOBJECT_HEADER*;

inline constexpr ULONG KSCREATE_ITEM_SECURITYCHANGED = 0x00000001;
// Matches any object class.
inline constexpr ULONG KSCREATE_ITEM_WILDCARD = 0x00000002;
// Refuses a name with create parameters.
inline constexpr ULONG KSCREATE_ITEM_NOPARAMETERS = 0x00000004;
inline constexpr ULONG KSCREATE_ITEM_FREEONSTOP = 0x00000008;

struct KSOBJECT_CREATE_ITEM {
  PDRIVER_DISPATCH Create;
  PVOID Context;
  UNICODE_STRING ObjectClass;
  PVOID SecurityDescriptor;
  ULONG Flags;
};
using PKSOBJECT_CREATE_ITEM = KSOBJECT_CREATE_ITEM*;

// Fast I/O is not offered; these entries stay null.
using PFAST_IO_DEVICE_CONTROL = void*;
using PFAST_IO_READ = void*;
using PFAST_IO_WRITE = void*;
struct KSDISPATCH_TABLE {
  PDRIVER_DISPATCH DeviceIoControl;
  PDRIVER_DISPATCH Read;
  PDRIVER_DISPATCH Write;
  PDRIVER_DISPATCH Flush;
  PDRIVER_DISPATCH Close;
  PDRIVER_DISPATCH QuerySecurity;
  PDRIVER_DISPATCH SetSecurity;
  PFAST_IO_DEVICE_CONTROL FastDeviceIoControl;
  PFAST_IO_READ FastRead;
  PFAST_IO_WRITE FastWrite;
};
using PKSDISPATCH_TABLE = KSDISPATCH_TABLE*;

// The create item that is creating an object, while its create routine runs.
inline PKSOBJECT_CREATE_ITEM KSCREATE_ITEM_IRP_STORAGE(PIRP irp) {
  return static_cast<PKSOBJECT_CREATE_ITEM>(irp->Tail.Overlay.DriverContext[3]);
}

// ---- Cancelable queues ---------------------------------------------------------------------------
enum KSLIST_ENTRY_LOCATION { KsListEntryTail = 0, KsListEntryHead = 1 };
enum KSIRP_REMOVAL_OPERATION {
  KsAcquireOnly = 0,
  KsAcquireAndRemove = 1,
  KsAcquireOnlySingleItem = 2,
  KsAcquireAndRemoveOnlySingleItem = 3,
};

using PFNKSINTERSECTHANDLER = NTSTATUS (*)(PIRP irp, PKSP_PIN pin, PKSDATARANGE dataRange, PVOID data);

extern "C" {
// Device and object headers. Create items are copied; their object class texts must outlive the
// header. A device header's create items answer creates without a related file object; an object
// header's answer creates whose related file object is that object's.
QZ_KERNEL_API NTSTATUS KsAllocateDeviceHeader(KSDEVICE_HEADER* header, ULONG itemsCount,
                                              PKSOBJECT_CREATE_ITEM itemsList);
QZ_KERNEL_API void KsFreeDeviceHeader(KSDEVICE_HEADER header);
// `irp` is the create request the object is made for (its file object and create item are kept).
QZ_KERNEL_API NTSTATUS KsAllocateObjectHeader(KSOBJECT_HEADER* header, ULONG itemsCount,
                                              PKSOBJECT_CREATE_ITEM itemsList, PIRP irp, const KSDISPATCH_TABLE* table);
QZ_KERNEL_API void KsFreeObjectHeader(PVOID header);
QZ_KERNEL_API void KsSetDevicePnpAndBaseObject(KSDEVICE_HEADER header, PDEVICE_OBJECT pnpDeviceObject,
                                               PDEVICE_OBJECT baseObject);
QZ_KERNEL_API PDEVICE_OBJECT KsQueryDevicePnpObject(KSDEVICE_HEADER header);

// Recorded: the count is what tests read; a reference cannot fail unless a test says so.
QZ_KERNEL_API NTSTATUS KsReferenceSoftwareBusObject(KSDEVICE_HEADER header);
QZ_KERNEL_API void KsDereferenceSoftwareBusObject(KSDEVICE_HEADER header);

// Dispatching. KsDispatchIrp routes creates by file name to a create item, and every other request
// of a file object to its object header's dispatch table. KsSetMajorFunctionHandler points a major
// function of the driver at it.
QZ_KERNEL_API NTSTATUS KsDispatchIrp(PDEVICE_OBJECT device, PIRP irp);
QZ_KERNEL_API NTSTATUS KsSetMajorFunctionHandler(PDRIVER_OBJECT driver, ULONG majorFunction);
QZ_KERNEL_API NTSTATUS KsDispatchInvalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp);
QZ_KERNEL_API NTSTATUS KsDefaultDeviceIoCompletion(PDEVICE_OBJECT device, PIRP irp);
// Plug and play: passed down to the PnP device object; a removal then frees the device header,
// detaches and deletes the device.
QZ_KERNEL_API NTSTATUS KsDefaultDispatchPnp(PDEVICE_OBJECT device, PIRP irp);
QZ_KERNEL_API NTSTATUS KsDefaultDispatchPower(PDEVICE_OBJECT device, PIRP irp);
QZ_KERNEL_API NTSTATUS KsDefaultForwardIrp(PDEVICE_OBJECT device, PIRP irp);

// Properties. KsPropertyHandler checks the request against the sets and calls the item's handler;
// it does not complete the IRP. Statuses: property shorter than a KSPROPERTY or than the item's
// MinProperty STATUS_INVALID_BUFFER_SIZE; unknown set or item STATUS_NOT_FOUND; a verb the item
// lacks, or not exactly one of GET, SET and BASICSUPPORT, STATUS_INVALID_PARAMETER; data shorter
// than MinData: STATUS_BUFFER_OVERFLOW with Information = MinData when the data length is 0, else
// STATUS_BUFFER_TOO_SMALL; a length without a buffer STATUS_INVALID_USER_BUFFER. Basic support without
// a support handler answers the access flags (4 bytes) or a KSPROPERTY_DESCRIPTION (40), by the room
// given. A success never reports more than the data length.
QZ_KERNEL_API NTSTATUS KsPropertyHandler(PIRP irp, ULONG propertySetsCount, const KSPROPERTY_SET* propertySet);
// The pin set's items CTYPES, DATAFLOW, DATARANGES, INTERFACES, MEDIUMS, COMMUNICATION, CATEGORY and
// NAME over the descriptors. Lists answer as KSMULTIPLE_ITEM: data length 0 gives the size with
// STATUS_BUFFER_OVERFLOW, exactly 4 bytes the size alone, exactly 8 the header alone, the whole
// size or more the list; any other shorter length STATUS_BUFFER_TOO_SMALL.
QZ_KERNEL_API NTSTATUS KsPinPropertyHandler(PIRP irp, PKSPROPERTY property, PVOID data, ULONG descriptorsCount,
                                            const KSPIN_DESCRIPTOR* descriptor);
// Calls `intersectHandler` for each data range of the request (a KSP_PIN, then a KSMULTIPLE_ITEM of
// ranges) until one answers other than STATUS_NO_MATCH; STATUS_NO_MATCH when none does.
QZ_KERNEL_API NTSTATUS KsPinDataIntersection(PIRP irp, PKSP_PIN pin, PVOID data, ULONG descriptorsCount,
                                             const KSPIN_DESCRIPTOR* descriptor,
                                             PFNKSINTERSECTHANDLER intersectHandler);
QZ_KERNEL_API NTSTATUS KsTopologyPropertyHandler(PIRP irp, PKSPROPERTY property, PVOID data,
                                                 const KSTOPOLOGY* topology);

// Connect validation of a pin create request: the parameters' size, the pin id (STATUS_INVALID_PARAMETER
// at or above the count), interface and medium (STATUS_NO_MATCH), and the data format: FormatSize
// within the parameters and at least a KSDATAFORMAT (STATUS_INVALID_BUFFER_SIZE), its GUIDs matching
// one of the pin's ranges (STATUS_NO_MATCH). A wave-specifier format must hold the wave fields and
// their cbSize tail. The audio fields (channels, bits, rate) are the driver's to check. On success
// `connect` points at the request's KSPIN_CONNECT, its format right behind it.
QZ_KERNEL_API NTSTATUS KsValidateConnectRequest(PIRP irp, ULONG descriptorsCount, const KSPIN_DESCRIPTOR* descriptor,
                                                PKSPIN_CONNECT* connect);

// Stream requests: checks the headers (see the implementation's notes) and, with KSPROBE_ALLOCATEMDL,
// gives the IRP one MDL per header with data when it has none; the headers are then also at
// Irp->AssociatedIrp.SystemBuffer. HeaderSize 0 takes each header's Size; a header size given must be
// at least sizeof(KSSTREAM_HEADER), which is 56 bytes here (pass sizeof, not a 32-bit figure).
QZ_KERNEL_API NTSTATUS KsProbeStreamIrp(PIRP irp, ULONG probeFlags, ULONG headerSize);

// Cancelable request queues: lists of IRPs (linked through Tail.Overlay.ListEntry) under a spin lock.
// A null cancel routine stands for KsCancelRoutine, which takes the IRP off its list and completes it
// with STATUS_CANCELLED.
QZ_KERNEL_API void KsAddIrpToCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock, PIRP irp,
                                             KSLIST_ENTRY_LOCATION listLocation, PDRIVER_CANCEL driverCancel);
QZ_KERNEL_API PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock,
                                                  KSLIST_ENTRY_LOCATION listLocation,
                                                  KSIRP_REMOVAL_OPERATION removalOperation);
// For an IRP acquired from its queue: takes it off the list.
QZ_KERNEL_API void KsRemoveSpecificIrpFromCancelableQueue(PIRP irp);
// For an IRP acquired and left on its queue: makes it cancelable again.
QZ_KERNEL_API void KsReleaseIrpOnCancelableQueue(PIRP irp, PDRIVER_CANCEL driverCancel);
// Cancels every IRP on the list that is not acquired.
QZ_KERNEL_API void KsCancelIo(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock);
QZ_KERNEL_API void KsCancelRoutine(PDEVICE_OBJECT device, PIRP irp);

// Allocators. KsValidateAllocatorCreateRequest reads the framing from an allocator create request;
// KsCreateDefaultAllocator makes the library's allocator object for it (the caller completes the IRP).
QZ_KERNEL_API NTSTATUS KsValidateAllocatorCreateRequest(PIRP irp, PKSALLOCATOR_FRAMING* allocatorFraming);
QZ_KERNEL_API NTSTATUS KsCreateDefaultAllocator(PIRP irp);
}

// ---- For the host and for tests ------------------------------------------------------------------
namespace qz::ks {

// A create name: "\" + objectClass, and "\" + the parameters when there are any (padded to an even
// byte count, starting 8-byte aligned within the buffer). The buffer comes from pool; the file object
// that gets the name frees it.
QZ_KERNEL_API NTSTATUS BuildCreateName(std::u16string_view objectClass, const void* parameters, size_t bytes,
                                       UNICODE_STRING* name);
// The create parameters of a create request's name (after its object class); false when it has none.
QZ_KERNEL_API bool CreateParameters(PIRP irp, const BYTE** parameters, ULONG* bytes);

// Software-bus references counted on a device header; the next reference fails with `status` once.
QZ_KERNEL_API LONG SoftwareBusReferences(KSDEVICE_HEADER header);
QZ_KERNEL_API void FailNextBusReference(NTSTATUS status);

// The framing a default allocator was made with (false when the file object is no allocator).
QZ_KERNEL_API bool AllocatorFramingOf(PFILE_OBJECT allocator, KSALLOCATOR_FRAMING* framing);

}  // namespace qz::ks
