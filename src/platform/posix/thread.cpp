/*
 * Labels the calling thread, cutting the name first because Linux refuses longer ones whole.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <string>

namespace vorel::platform {

void name_current_thread(std::string_view name) {
  std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace vorel::platform
