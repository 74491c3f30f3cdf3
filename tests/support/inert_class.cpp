/*
 * Defines one binder class per descriptor and answer, and records each answer by class pointer so
 * that the one shared transaction callback can look it up from the binder.
 */
#include "inert_class.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace binder_test {
namespace {

struct Classes {
  std::mutex mutex;
  std::map<std::pair<std::string, binder_status_t>, AIBinder_Class*> byName;
  std::map<const AIBinder_Class*, binder_status_t> answers;
};

// Never destroyed: binders may answer calls while the process exits.
Classes& classes() {
  static Classes* all = new Classes;
  return *all;
}

binder_status_t answerOf(AIBinder* binder, transaction_code_t, const AParcel*, AParcel*) {
  Classes& all = classes();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto found = all.answers.find(AIBinder_getClass(binder));
  return found == all.answers.end() ? STATUS_UNKNOWN_TRANSACTION : found->second;
}

}  // namespace

AIBinder_Class* inertClass(const char* descriptor, binder_status_t answer) {
  Classes& all = classes();
  std::lock_guard<std::mutex> lock(all.mutex);
  // A new pair inserts null here; the reference lets the assignment below fill the map entry
  // itself.
  AIBinder_Class*& clazz = all.byName[{descriptor, answer}];
  if (clazz == nullptr) {
    clazz = AIBinder_Class_define(
        descriptor, [](void* args) { return args; }, [](void*) {}, answerOf);
    // Stored before the class is returned, so the first call on a binder of it already finds the
    // answer.
    all.answers[clazz] = answer;
  }
  return clazz;
}

}  // namespace binder_test
