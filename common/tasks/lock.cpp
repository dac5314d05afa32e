/*
 * Forwards to the recursive mutex; only the owning thread may release.
 */
#include "common/tasks/lock.h"

namespace bx {

void Lock::Obtain() { mutex_.lock(); }
void Lock::Release() { mutex_.unlock(); }

}  // namespace bx
