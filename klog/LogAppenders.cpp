/*
 * Registers the appender factories under the type names configuration files use: SocketAppender,
 * KafkaAppender, and MyAppender under the name DailyRollingFileAppender, plus a property check
 * that reports what would stop a KafkaAppender from starting.
 */
#include "klog/LogAppenders.h"

#include <log4cplus/spi/factory.h>

#include <memory>
#include <mutex>

#include "klog/KafkaAppender.h"
#include "klog/MyAppender.h"
#include "klog/SocketAppender.h"
#include "kpub/klog_internal.h"

namespace klog {

namespace {

template <class Product>
void Register(const char* name) {
  KPub::RegisterAppenderFactory(std::unique_ptr<log4cplus::spi::AppenderFactory>(
      new log4cplus::spi::FactoryTempl<Product, log4cplus::spi::AppenderFactory>(name)));
}

}  // namespace

void RegisterLogAppenders() {
  static std::once_flag once;
  // call_once runs the registrations a single time; repeated or concurrent calls return only after
  // that first run has finished.
  std::call_once(once, [] {
    Register<SocketAppender>("SocketAppender");
    Register<KafkaAppender>("KafkaAppender");
    KPub::RegisterAppenderCheck("KafkaAppender", &KafkaAppender::Problems);
    Register<MyAppender>("DailyRollingFileAppender");
  });
}

}  // namespace klog
