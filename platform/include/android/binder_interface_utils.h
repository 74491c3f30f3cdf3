// Base classes of C++ binder interfaces (header-only).
//
// SharedRefBase: objects owned by std::shared_ptr, made only through SharedRefBase::make; ref()
// joins the one owner group from inside the object. ICInterface: an interface that can be a local
// object (BnCInterface, which makes its AIBinder lazily and keeps only a weak reference to it, so
// the binder lives while someone holds it) or a proxy (BpCInterface, which holds a strong
// reference to the remote binder).
//
// Ownership: a local binder made by BnCInterface holds a shared_ptr to its interface object in its
// user data (ICInterfaceData), so the object lives at least as long as the binder.
// Threads: every member may be called from any thread; asBinder() is serialized internally.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_shell.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace ndk {

// Base of objects that are always owned by std::shared_ptr.
class SharedRefBase {
 public:
  SharedRefBase() {}
  virtual ~SharedRefBase() {
    // Never owned: the object was not made with make() and never shared.
    std::call_once(mFlagThis, [] { fail("SharedRefBase: no ref created during lifetime"); });
    // Still ownable: something destroyed the object while a shared_ptr could still lock it.
    if (mThis.lock() != nullptr) {
      fail(
          "SharedRefBase: destructed but still able to lock weak_ptr. Is this object "
          "double-owned?");
    }
  }

  SharedRefBase(const SharedRefBase&) = delete;
  SharedRefBase& operator=(const SharedRefBase&) = delete;

  // A shared_ptr of the object's one owner group. The first call creates the group; later calls
  // (from any thread) join it.
  std::shared_ptr<SharedRefBase> ref() {
    std::shared_ptr<SharedRefBase> thiz;
    std::call_once(mFlagThis, [&] {
      thiz = std::shared_ptr<SharedRefBase>(this, [](SharedRefBase* p) { delete p; });
      mThis = thiz;
    });
    if (thiz == nullptr) thiz = mThis.lock();
    return thiz;
  }

  template <class C>
  std::shared_ptr<C> ref() {
    return std::static_pointer_cast<C>(ref());
  }

  // Makes a T owned by a new shared_ptr group.
  //
  // GCC pairs the class's operator new with the free() inside its inlined operator delete on the
  // path where the constructor throws, and warns wrongly: both are this class's malloc/free pair.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
  template <class T, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    T* t = new T(std::forward<Args>(args)...);
    return t->template ref<T>();
  }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic pop
#endif

  static void operator delete(void* p) {
    std::free(p);
  }

 private:
  // Objects are made only through make().
  static void* operator new(size_t s) {
    void* p = std::malloc(s);
    if (p == nullptr) fail("SharedRefBase: out of memory");
    return p;
  }

  [[noreturn]] static void fail(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
  }

  std::once_flag mFlagThis;
  std::weak_ptr<SharedRefBase> mThis;
};

// Base of every binder interface.
class ICInterface : public SharedRefBase {
 public:
  ICInterface() {}
  virtual ~ICInterface() {}

  // The binder of this interface: the local binder (made on first use) or the remote one.
  virtual SpAIBinder asBinder() = 0;
  // True for a proxy of a remote object.
  virtual bool isRemote() = 0;

  // Writes a dump of the object to `fd` (not owned).
  virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
    return STATUS_OK;
  }
  // Runs a shell command with the given descriptors (not owned).
  virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                             const char** /*argv*/, uint32_t /*argc*/) {
    return STATUS_OK;
  }

  // The user data of local binders made for interfaces: a strong reference to the object.
  class ICInterfaceData {
   public:
    std::shared_ptr<ICInterface> interface;

    // The interface object behind a local binder made through defineClass, or null.
    static std::shared_ptr<ICInterface> getInterface(AIBinder* binder) {
      if (binder == nullptr) return nullptr;
      void* userData = AIBinder_getUserData(binder);
      if (userData == nullptr) return nullptr;
      return static_cast<ICInterfaceData*>(userData)->interface;
    }

    // `args` is the ICInterface* passed to AIBinder_new; null gives null user data.
    static void* onCreate(void* args) {
      if (args == nullptr) return nullptr;
      std::shared_ptr<ICInterface> object = static_cast<ICInterface*>(args)->ref<ICInterface>();
      return new ICInterfaceData{std::move(object)};
    }

    static void onDestroy(void* userData) { delete static_cast<ICInterfaceData*>(userData); }

    static binder_status_t onDump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
      std::shared_ptr<ICInterface> object = getInterface(binder);
      if (object == nullptr) return STATUS_DEAD_OBJECT;
      return object->dump(fd, args, numArgs);
    }

    static binder_status_t handleShellCommand(AIBinder* binder, int in, int out, int err,
                                              const char** argv, uint32_t argc) {
      std::shared_ptr<ICInterface> object = getInterface(binder);
      if (object == nullptr) return STATUS_DEAD_OBJECT;
      return object->handleShellCommand(in, out, err, argv, argc);
    }
  };

  // The interface object stored in the user data of `binder`, a local binder of a class made by
  // defineClass; null for a proxy, a null binder or one without such user data.
  static std::shared_ptr<ICInterface> asInterface(AIBinder* binder) {
    return ICInterfaceData::getInterface(binder);
  }

  // Defines the binder class of an interface: user data is ICInterfaceData, dumps and shell
  // commands go to the object. Null if an argument is null.
  static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                     AIBinder_Class_onTransact onTransact) {
    AIBinder_Class* clazz = AIBinder_Class_define(interfaceDescriptor, ICInterfaceData::onCreate,
                                                  ICInterfaceData::onDestroy, onTransact);
    if (clazz == nullptr) return nullptr;
    AIBinder_Class_setOnDump(clazz, ICInterfaceData::onDump);
    AIBinder_Class_setHandleShellCommand(clazz, ICInterfaceData::handleShellCommand);
    return clazz;
  }
};

// Proxy side of an interface: forwards to a (normally remote) binder.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
 public:
  explicit BpCInterface(const SpAIBinder& remote) : binder(remote) {}
  virtual ~BpCInterface() {}

  SpAIBinder asBinder() override { return binder; }
  bool isRemote() override { return AIBinder_isRemote(binder.get()); }
  binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
    SpAIBinder held = binder;
    return AIBinder_dump(held.get(), fd, args, numArgs);
  }

 protected:
  SpAIBinder binder;
};

// Local side of an interface: makes its binder on first use and hands out the same binder while
// anyone holds it.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
 public:
  BnCInterface() {}
  virtual ~BnCInterface() {
    AIBinder_Weak_delete(weak_binder);
    weak_binder = nullptr;
  }

  SpAIBinder asBinder() override;
  bool isRemote() override { return false; }

  // The name a service of this interface is registered under: "<descriptor>/<instance>".
  static std::string makeServiceName(std::string_view instance) {
    return std::string(INTERFACE::descriptor) + "/" + std::string(instance);
  }

 protected:
  // Makes a new local binder for this object (normally AIBinder_new(clazz, this)).
  virtual SpAIBinder createBinder() = 0;

 private:
  std::mutex binder_mutex;
  AIBinder_Weak* weak_binder = nullptr;
};

template <typename INTERFACE>
SpAIBinder BnCInterface<INTERFACE>::asBinder() {
  std::lock_guard<std::mutex> lock(binder_mutex);
  SpAIBinder result;
  if (weak_binder != nullptr) result.set(AIBinder_Weak_promote(weak_binder));
  if (result.get() == nullptr) {
    result = createBinder();
    AIBinder_Weak* weak = AIBinder_Weak_new(result.get());
    AIBinder_Weak_delete(weak_binder);
    weak_binder = weak;
  }
  return result;
}

}  // namespace ndk
