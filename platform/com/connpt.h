// Connection points: how an object calls back the sinks its clients give it. A client asks the
// object's IConnectionPointContainer for the point of one outgoing interface and advises its sink
// there, getting a cookie to unadvise with. CConnectionPoint keeps the sinks for an object.
#pragma once

#include <utility>
#include <vector>

#include "com/com.h"

extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;

inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);

struct IConnectionPoint : IUnknown {
  static const IID& kIid;
  // The sink must answer the point's interface; it is held (AddRef) until Unadvise.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

struct IConnectionPointContainer : IUnknown {
  static const IID& kIid;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;
};

namespace qz::com {

// The sinks of one outgoing interface I of an object. Not a COM object itself: the owning object
// hands out a small IConnectionPoint over it (see MakeConnectionPoint).
template <class I>
class SinkList {
 public:
  ~SinkList() { Clear(); }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = 0;
    I* typed = nullptr;
    if (FAILED(sink->QueryInterface(I::kIid, reinterpret_cast<void**>(&typed))) || typed == nullptr)
      return CONNECT_E_CANNOTCONNECT;
    *cookie = ++next_;
    sinks_.emplace_back(*cookie, typed);
    return S_OK;
  }
  HRESULT Unadvise(DWORD cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        I* sink = it->second;
        sinks_.erase(it);
        sink->Release();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  // Calls fn(sink) on each sink advised now; a sink advised or unadvised meanwhile is safe.
  template <class Fn>
  void ForEach(Fn fn) {
    std::vector<I*> now;
    for (auto& s : sinks_) {
      s.second->AddRef();
      now.push_back(s.second);
    }
    for (I* s : now) {
      fn(s);
      s->Release();
    }
  }
  size_t Count() const { return sinks_.size(); }
  void Clear() {
    auto sinks = std::move(sinks_);
    sinks_.clear();
    for (auto& s : sinks) s.second->Release();
  }

 private:
  std::vector<std::pair<DWORD, I*>> sinks_;
  DWORD next_ = 0;
};

// An IConnectionPoint over a SinkList, holding a reference on its owner so the list outlives it.
template <class I>
class ConnectionPoint : public Object<IConnectionPoint> {
 public:
  ConnectionPoint(IUnknown* owner, SinkList<I>& list) : owner_(owner), list_(list) { owner_->AddRef(); }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return list_.Advise(sink, cookie); }
  HRESULT Unadvise(DWORD cookie) override { return list_.Unadvise(cookie); }

 protected:
  ~ConnectionPoint() override { owner_->Release(); }

 private:
  IUnknown* owner_;
  SinkList<I>& list_;
};

// One object implementing interface I and IConnectionPointContainer; the derived object answers
// FindConnectionPoint.
template <class I>
class ContainerObject : public Object<I>, public IConnectionPointContainer {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && iid == IID_IConnectionPointContainer) {
      *out = static_cast<IConnectionPointContainer*>(this);
      Object<I>::AddRef();
      return S_OK;
    }
    return Object<I>::QueryInterface(iid, out);
  }
  ULONG AddRef() override { return Object<I>::AddRef(); }
  ULONG Release() override { return Object<I>::Release(); }
};

}  // namespace qz::com
