// Costs on the paths the driver takes per audio block: pool, spin locks, events and an IRP through
// a two-device stack; and the configuration read each filter open makes. Each prints its ratio
// (over_floor) to a floor beside it: malloc and free of the block, an atomic flag set and cleared, a word
// signalled and taken, a heap block passed through two calls by pointer, fourteen hash-map finds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "kernelmode/kernel.h"
#include "support/bench_timing.h"

namespace {

// The pool pair and the malloc floor both use 240 bytes, so the ratio shows what the pool adds for
// one block size.
void BM_PoolAllocateFree(benchmark::State& state) {
  const ULONG tag = qz::kernelmode::Tag("Wdm ");
  qzbench::RunOverFloor(
      state,
      [&] {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 240, tag);
        benchmark::DoNotOptimize(p);
        // The free names the same tag the block was allocated with; the two must stay in step if
        // either changes.
        ExFreePoolWithTag(p, tag);
      },
      [] {
        void* p = std::malloc(240);
        // Making the pointer visible keeps the optimizer from removing a malloc and free pair
        // whose block nobody uses.
        benchmark::DoNotOptimize(p);
        std::free(p);
      });
}
BENCHMARK(BM_PoolAllocateFree);

void BM_SpinLockUncontended(benchmark::State& state) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  std::atomic_flag flag;
  qzbench::RunOverFloor(
      state,
      [&] {
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        KeReleaseSpinLock(&lock, irql);
      },
      [&] {
        // One thread owns the flag, and since C++20 a default-constructed atomic_flag starts
        // clear, so the first test wins and the loop body never runs.
        while (flag.test_and_set(std::memory_order_acquire)) {
        }
        flag.clear(std::memory_order_release);
      });
}
BENCHMARK(BM_SpinLockUncontended);

// A synchronization event resets when a wait takes it, so each round starts from an unsignalled
// event and pays for a full set and take.
void BM_EventSetAndTake(benchmark::State& state) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  LARGE_INTEGER zero;
  // A zero time-out makes the wait a pure test. The event has just been set, so the wait succeeds
  // without sleeping.
  zero.QuadPart = 0;
  std::atomic<int> word{0};
  qzbench::RunOverFloor(
      state,
      [&] {
        KeSetEvent(&event, 0, FALSE);
        benchmark::DoNotOptimize(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero));
      },
      [&] {
        word.store(1, std::memory_order_release);
        benchmark::DoNotOptimize(word.exchange(0, std::memory_order_acq_rel));
      });
}
BENCHMARK(BM_EventSetAndTake);

// The status goes into the IRP before completion, which hands it to whoever waits. The constant is
// returned because the IRP may belong to someone else once it is completed.
NTSTATUS Complete(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The routine is set after the copy because the copy resets the next location's control flags.
  // Its STATUS_SUCCESS lets completion carry on up the stack; STATUS_MORE_PROCESSING_REQUIRED
  // would halt it.
  IoSetCompletionRoutine(
      irp, [](PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_SUCCESS; }, nullptr, TRUE, TRUE, TRUE);
  return IoCallDriver(device->DeviceObjectExtension->AttachedTo, irp);
}

void BM_IrpThroughTwoDevices(benchmark::State& state) {
  PDRIVER_OBJECT lowerDriver, upperDriver;
  PDEVICE_OBJECT lower, upper;
  IoCreateDriverObject(nullptr, &lowerDriver);
  IoCreateDriverObject(nullptr, &upperDriver);
  lowerDriver->MajorFunction[IRP_MJ_READ] = Complete;
  upperDriver->MajorFunction[IRP_MJ_READ] = PassDown;
  IoCreateDevice(lowerDriver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &lower);
  IoCreateDevice(upperDriver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &upper);
  // The upper device must be attached before any IRP is allocated: attaching raises its StackSize
  // to one more than the lower device's, 1 + 1 = 2, which gives the IRP a location for each
  // device.
  IoAttachDeviceToDeviceStack(upper, lower);
  struct Block {
    int status;
    // With the int this makes a block of 4 + 2 * 72 = 148 bytes, which `new Block{}` also zeroes.
    char stack[2][72];
  };
  using Handler = int (*)(Block*);
  // Both handlers are static so that the lambda in `first` can call `second` without a capture; a
  // capturing lambda would not convert to a plain function pointer.
  static Handler second = [](Block* b) { return b->status = 1; };
  static Handler first = [](Block* b) { return second(b); };
  Handler entry = first;
  benchmark::DoNotOptimize(entry);
  qzbench::RunOverFloor(
      state,
      [&] {
        PIRP irp = IoAllocateIrp(upper->StackSize, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
        benchmark::DoNotOptimize(IoCallDriver(upper, irp));
        // Both dispatch routines finish before IoCallDriver returns, so the IRP is idle here and
        // can be freed at once.
        IoFreeIrp(irp);
      },
      [&] {
        auto* b = new Block{};
        benchmark::DoNotOptimize(entry(b));
        delete b;
      });
  // IoDetachDevice takes the device underneath, not the attached one. The stack is taken apart
  // first, then the devices go, then the drivers that own them.
  IoDetachDevice(lower);
  IoDeleteDevice(upper);
  IoDeleteDevice(lower);
  IoDeleteDriverObject(upperDriver);
  IoDeleteDriverObject(lowerDriver);
}
BENCHMARK(BM_IrpThroughTwoDevices);

}  // namespace

// Opening the service key, reading its fourteen 32-bit values and closing it.
void BM_ServiceKeyConfigurationRead(benchmark::State& state) {
  std::u16string path = qz::kernelmode::InstallServiceKey("hushwell");
  const char* names[] = {"CALLCORE", "SETMODE", "IOTIMER",    "LATENCY",      "INJECTCOUNT",
                         "PLAYWAVE", "CORRLOG", "UNILOGSIZE", "UNILOGMASK",   "SYSSPEED",
                         "XTHDPRI",  "OPLBASE", "OPLMICGAIN", "OVERFLOWLEVEL"};
  std::u16string wide[14];
  HKEY ansi = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\hushwell", 0, KEY_ALL_ACCESS, &ansi);
  for (int i = 0; i < 14; ++i) {
    const DWORD v = static_cast<DWORD>(i);
    RegSetValueExA(ansi, names[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    // The names are plain ASCII, so widening each char gives the right UTF-16 text.
    wide[i].assign(names[i], names[i] + std::char_traits<char>::length(names[i]));
  }
  RegCloseKey(ansi);
  // The string borrows the storage of `path`, which must outlive every open below. Lengths count
  // bytes, hence two per character.
  UNICODE_STRING keyName{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  std::unordered_map<std::u16string, DWORD> map;
  // The floor's map holds the same fourteen names, so every find is a hit.
  for (int i = 0; i < 14; ++i) map[wide[i]] = static_cast<DWORD>(i);
  qzbench::RunOverFloor(
      state,
      [&] {
        HANDLE key = nullptr;
        ZwOpenKey(&key, KEY_READ | SYNCHRONIZE, &attributes);
        for (auto& n : wide) {
          UNICODE_STRING name{static_cast<USHORT>(n.size() * 2), static_cast<USHORT>(n.size() * 2), n.data()};
          // A partial-information answer is a 12-byte header and the data, so a 32-bit value needs
          // 16 of these 32 bytes.
          UCHAR buffer[16 + 16];
          ULONG result = 0;
          benchmark::DoNotOptimize(
              ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &result));
        }
        ZwClose(key);
      },
      [&] {
        for (auto& n : wide) benchmark::DoNotOptimize(map.find(n));
      });
}
BENCHMARK(BM_ServiceKeyConfigurationRead);
