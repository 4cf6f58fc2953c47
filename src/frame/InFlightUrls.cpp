/*
 * Records the URL each numbered slot is handling, so DiscardAll can log and release every URL
 * still held; every call takes m_mutex.
 */
#include "InFlightUrls.h"

#include "kpub/klog.h"
#include "logger_names.h"

InFlightUrls g_InFlightUrls;

void InFlightUrls::Begin(int no, const std::string& url) {
  if (no < 0) return;
  KPub::scopelock<KPub::kMutex> lock(m_mutex);
  const size_t index = static_cast<size_t>(no);
  // Slots grow on demand to cover the number.
  if (index >= m_slots.size()) m_slots.resize(index + 1);
  m_slots[index].held = true;
  m_slots[index].url.assign(url);
}

void InFlightUrls::End(int no) {
  KPub::scopelock<KPub::kMutex> lock(m_mutex);
  // A negative number converts to a huge index and fails the size test, so End needs no sign
  // check.
  const size_t index = static_cast<size_t>(no);
  if (index < m_slots.size()) m_slots[index].held = false;
}

void InFlightUrls::DiscardAll() {
  KPub::scopelock<KPub::kMutex> lock(m_mutex);
  for (Slot& slot : m_slots) {
    if (!slot.held) continue;
    KLOG(kDownloadLogger, KPub::INFO, "url=[%s] will be discard.", slot.url.c_str());
    slot.held = false;
  }
}
