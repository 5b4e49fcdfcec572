// Counted kernel objects and the handles that name them.
#include <map>
#include <mutex>

#include "base/handles.h"
#include "kernelmode/internal.h"

struct OBJECT_TYPE {
  const char* name;
};

namespace {

OBJECT_TYPE gFileType{"File"};
OBJECT_TYPE gThreadType{"Thread"};
OBJECT_TYPE gDeviceType{"Device"};
const ULONG kFileTag = qz::kernelmode::Tag("IoFo");

// What the registry knows of one object. The count lives here and not in the object's own memory,
// so an address can be checked before anything behind it is read.
struct Entry {
  POBJECT_TYPE type;
  LONG references;
  // Runs once the count reaches zero, after the entry has left the registry. It has to give back
  // the object's memory and the references the object holds.
  std::function<void()> destroy;
};

struct Registry {
  std::mutex mutex;
  std::map<const void*, Entry> objects;
};

Registry& TheRegistry() {
  // Allocated once and not deleted, so a handle closed during static destruction still finds the
  // registry.
  static Registry* r = new Registry;
  return *r;
}

// A handle to a kernel object: holds one reference, dropped when the handle closes.
class KernelHandle final : public qz::HandleObject {
 public:
  explicit KernelHandle(void* object) : object_(object) {}
  // May be the last reference, in which case the object's destroy callback runs inside this
  // destructor.
  ~KernelHandle() override { ObDereferenceObject(object_); }
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
  void* Object() const { return object_; }

 private:
  void* object_;
};

POBJECT_TYPE gFileTypePointer = &gFileType;
POBJECT_TYPE gThreadTypePointer = &gThreadType;
POBJECT_TYPE gDeviceTypePointer = &gDeviceType;

}  // namespace

extern "C" {
POBJECT_TYPE* IoFileObjectType = &gFileTypePointer;
POBJECT_TYPE* PsThreadType = &gThreadTypePointer;
POBJECT_TYPE* IoDeviceObjectType = &gDeviceTypePointer;
}

namespace qz::kernelmode {

// The caller hands over the starting count along with the object. An address that is already
// registered gets its entry replaced, and the old callback is dropped without running.
void RegisterObject(void* object, POBJECT_TYPE type, LONG references, std::function<void()> destroy) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.objects[object] = Entry{type, references, std::move(destroy)};
}

// Gives null for an address that is not registered. The pointer serves as a map key and is not
// followed, so a stale one can be asked about.
POBJECT_TYPE ObjectTypeOf(const void* object) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.objects.find(object);
  return it == r.objects.end() ? nullptr : it->second.type;
}

LONG ObjectReferenceCount(PVOID object) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.objects.find(object);
  return it == r.objects.end() ? 0 : it->second.references;
}

// Builds the file object, then its handle. The starting count of 1 belongs to the handle, so the
// file pointer given back lasts as long as the handle unless the caller takes a reference of its
// own.
NTSTATUS CreateFileObject(PDEVICE_OBJECT device, PFILE_OBJECT related, PFILE_OBJECT* file, HANDLE* handle) {
  auto* f = static_cast<PFILE_OBJECT>(AllocateKernelBlock(sizeof(FILE_OBJECT), kFileTag));
  if (!f) return STATUS_INSUFFICIENT_RESOURCES;
  f->Type = IO_TYPE_FILE;
  f->Size = sizeof(FILE_OBJECT);
  f->DeviceObject = device;
  f->RelatedFileObject = related;
  // The file keeps its device and related file alive. Both references are returned by the callback
  // below.
  if (device) ObReferenceObject(device);
  if (related) ObReferenceObject(related);
  RegisterObject(f, *IoFileObjectType, 1, [f] {
    // The close goes out first, while the device, related file and name are still there for the
    // driver to read.
    if (f->Flags & kFileOpened) SendClose(f);
    if (f->RelatedFileObject) ObDereferenceObject(f->RelatedFileObject);
    if (f->DeviceObject) ObDereferenceObject(f->DeviceObject);
    // Freed without a tag check, so the name may carry whatever pool tag it was allocated with.
    if (f->FileName.Buffer) ExFreePool(f->FileName.Buffer);
    FreeKernelBlock(f, kFileTag);
  });
  const uint32_t token = HandleTable::Instance().Insert(std::make_shared<KernelHandle>(f));
  if (!token) return STATUS_INSUFFICIENT_RESOURCES;  // the handle object's end freed the file object
  *file = f;
  *handle = HandleOf(token);
  return STATUS_SUCCESS;
}

PFILE_OBJECT FileObjectOfHandle(HANDLE handle) {
  auto named = HandleTable::Instance().Lookup(TokenOf(handle));
  auto* k = dynamic_cast<KernelHandle*>(named.get());
  // The type is compared before the cast, since a KernelHandle can name any registered object. No
  // reference is added for the caller.
  if (!k || ObjectTypeOf(k->Object()) != *IoFileObjectType) return nullptr;
  return static_cast<PFILE_OBJECT>(k->Object());
}

}  // namespace qz::kernelmode

extern "C" {

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION info) {
  if (!object) return STATUS_INVALID_PARAMETER;
  *object = nullptr;
  auto named = qz::HandleTable::Instance().Lookup(qz::TokenOf(handle));
  if (!named) return STATUS_INVALID_HANDLE;
  // Two kinds of handle lead to an object: a KernelHandle carries it, and a thread handle is
  // resolved by ThreadOfHandle. Other kinds leave this null and are refused.
  void* target = nullptr;
  if (auto* k = dynamic_cast<KernelHandle*>(named.get())) {
    target = k->Object();
  } else if (named->Kind() == qz::ObjectKind::Thread) {
    target = qz::kernelmode::ThreadOfHandle(handle);
  }
  if (!target) return STATUS_INVALID_HANDLE;
  // A null type accepts whatever the handle names.
  if (type && qz::kernelmode::ObjectTypeOf(target) != type) return STATUS_OBJECT_TYPE_MISMATCH;
  // Taken while the looked-up handle object is still held, so closing the handle on another thread
  // cannot drop a KernelHandle's reference first.
  ObReferenceObject(target);
  *object = target;
  if (info) {
    info->HandleAttributes = 0;
    // The requested access is reported back as granted. It is not compared with anything the
    // handle was opened for.
    info->GrantedAccess = access;
  }
  return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.objects.find(object);
  if (it == r.objects.end()) qz::kernelmode::Stop("referencing something that is not a kernel object", object);
  ++it->second.references;
}

// Drops one reference and destroys the object at zero. With a count of 2 the first call returns
// early, and the second removes the entry and runs the callback.
void ObDereferenceObject(PVOID object) {
  std::function<void()> destroy;
  {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.objects.find(object);
    if (it == r.objects.end()) qz::kernelmode::Stop("dereferencing something that is not a live kernel object", object);
    if (--it->second.references > 0) return;
    destroy = std::move(it->second.destroy);
    r.objects.erase(it);
  }
  // Runs after the lock is released: a file object's callback dereferences its device and related
  // file, which would lock the same non-recursive mutex again.
  if (destroy) destroy();
}

NTSTATUS ZwClose(HANDLE handle) {
  auto named = qz::HandleTable::Instance().Lookup(qz::TokenOf(handle));
  if (!named) return STATUS_INVALID_HANDLE;
  const qz::ObjectKind kind = named->Kind();
  if (kind == qz::ObjectKind::Thread || kind == qz::ObjectKind::File) {
    return CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
  }
  if (kind == qz::ObjectKind::RegistryKey) {
    // Gives up this function's own hold on the handle object, so that it does not outlast the
    // close.
    named.reset();
    return RegCloseKey(static_cast<HKEY>(handle)) == ERROR_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
  }
  if (!dynamic_cast<KernelHandle*>(named.get())) return STATUS_INVALID_HANDLE;
  // Released before the removal for the same reason: the table's share can then be the last one,
  // and the object's reference is dropped by the time this returns.
  named.reset();
  qz::HandleTable::Instance().Remove(qz::TokenOf(handle));
  return STATUS_SUCCESS;
}

}  // extern "C"
