// Registers the appender, layout and filter types under unqualified names,
// and the pattern layout that rewrites its pattern (klog_pattern.cpp).
#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/spi/factory.h>
#include <log4cplus/spi/filter.h>
#include <log4cplus/syslogappender.h>
#include <log4cplus/thread/syncprims.h>

#include <map>
#include <memory>
#include <string>

#include "kpub/klog_commit.h"
#include "kpub/klog_drops.h"
#include "kpub/klog_internal.h"
#include "kpub/klog_reopen.h"

namespace KPub {

namespace {

log4cplus::helpers::Properties WithRewrittenPattern(const log4cplus::helpers::Properties& p) {
  log4cplus::helpers::Properties copy(p);
  const char* keys[] = {"ConversionPattern", "Pattern"};
  for (const char* key : keys) {
    if (copy.exists(key)) copy.setProperty(key, RewritePattern(copy.getProperty(key)));
  }
  return copy;
}

class KPatternLayout : public log4cplus::PatternLayout {
 public:
  explicit KPatternLayout(const log4cplus::helpers::Properties& p)
      : log4cplus::PatternLayout(WithRewrittenPattern(p)) {}
};

// In group-commit mode a file appender keeps its lines in a buffer large
// enough for a loop turn's records until they are committed (klog_commit.h),
// whatever its "ImmediateFlush" says.
log4cplus::helpers::Properties WithGroupCommit(const log4cplus::helpers::Properties& p) {
  if (!kLogGroupCommitOn()) return p;
  log4cplus::helpers::Properties copy(p);
  copy.setProperty("ImmediateFlush", "false");
  if (!copy.exists("BufferSize"))
    copy.setProperty("BufferSize", std::to_string(kCommitBufferBytes));
  return copy;
}

// The dependency's file appenders keep their stream to a renamed file until
// told otherwise, and drop records they cannot write with a line for every
// try to open the file again (one a second); these reopen the file by name
// on request (klog_reopen.h) and count what they could not write (file not
// open, disk full), saying so at most once a minute, and what is left
// unsaid when they reopen or close.
template <class Base>
class KFileAppender : public Base, public ReopenableFile {
 public:
  explicit KFileAppender(const log4cplus::helpers::Properties& p)
      : Base(WithGroupCommit(p)),
        m_drops(kFileDropFormat),
        m_commit(this, this->out, this->filename, m_drops) {}
  ~KFileAppender() override { this->destructorImpl(); }

  void ReopenFile() override {
    m_commit.Commit();
    m_drops.Flush(this->filename);
    this->out.close();
    this->out.clear();
    this->open(std::ios_base::app);
  }

  void close() override {
    m_commit.Unregister();
    {
      log4cplus::thread::MutexGuard guard(this->access_mutex);
      m_commit.Commit();
      m_drops.Flush(this->filename);
    }
    Base::close();
  }

 protected:
  // A file that is not open is tried again as the dependency would, but
  // without its line: the drop report says it.
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    if (!this->out.good() && !this->reopen()) {
      m_drops.Record(this->filename, false);
      return;
    }
    Base::append(event);
    m_commit.Added();
  }

 private:
  DropReport m_drops;
  LineCommit m_commit;
};

template <class Product, class Factory, class Registry>
void Register(Registry& reg, const char* name) {
  reg.put(std::unique_ptr<Factory>(new log4cplus::spi::FactoryTempl<Product, Factory>(name)));
}

void RegisterTypes() {
  using log4cplus::spi::AppenderFactory;
  using log4cplus::spi::FilterFactory;
  using log4cplus::spi::LayoutFactory;
  auto& appenders = log4cplus::spi::getAppenderFactoryRegistry();
  Register<log4cplus::ConsoleAppender, AppenderFactory>(appenders, "ConsoleAppender");
  Register<log4cplus::NullAppender, AppenderFactory>(appenders, "NullAppender");
  Register<KFileAppender<log4cplus::FileAppender>, AppenderFactory>(appenders, "FileAppender");
  Register<KFileAppender<log4cplus::RollingFileAppender>, AppenderFactory>(appenders,
                                                                           "RollingFileAppender");
  Register<KFileAppender<log4cplus::DailyRollingFileAppender>, AppenderFactory>(
      appenders, "DailyRollingFileAppender1");
  Register<log4cplus::SysLogAppender, AppenderFactory>(appenders, "SysLogAppender");

  auto& layouts = log4cplus::spi::getLayoutFactoryRegistry();
  Register<log4cplus::SimpleLayout, LayoutFactory>(layouts, "SimpleLayout");
  Register<log4cplus::TTCCLayout, LayoutFactory>(layouts, "TTCCLayout");
  Register<KPatternLayout, LayoutFactory>(layouts, "PatternLayout");

  auto& filters = log4cplus::spi::getFilterFactoryRegistry();
  Register<log4cplus::spi::DenyAllFilter, FilterFactory>(filters, "DenyAllFilter");
  Register<log4cplus::spi::LogLevelMatchFilter, FilterFactory>(filters, "LogLevelMatchFilter");
  Register<log4cplus::spi::LogLevelRangeFilter, FilterFactory>(filters, "LogLevelRangeFilter");
  Register<log4cplus::spi::StringMatchFilter, FilterFactory>(filters, "StringMatchFilter");
}

}  // namespace

void InitDependency() {
  static std::once_flag once;
  std::call_once(once, [] {
    log4cplus::initialize();
    RegisterTypes();
    InstallDiagnosticsPrefix();
  });
}

void RegisterAppenderFactory(std::unique_ptr<log4cplus::spi::AppenderFactory> factory) {
  InitDependency();
  log4cplus::spi::getAppenderFactoryRegistry().put(std::move(factory));
}

namespace {

// Registered once at start-up, before any check runs.
std::map<std::string, AppenderCheck>& AppenderChecks() {
  static std::map<std::string, AppenderCheck> checks;
  return checks;
}

}  // namespace

void RegisterAppenderCheck(const std::string& type, AppenderCheck check) {
  AppenderChecks()[type] = check;
}

AppenderCheck FindAppenderCheck(const std::string& type) {
  const auto found = AppenderChecks().find(type);
  return found == AppenderChecks().end() ? nullptr : found->second;
}

}  // namespace KPub
