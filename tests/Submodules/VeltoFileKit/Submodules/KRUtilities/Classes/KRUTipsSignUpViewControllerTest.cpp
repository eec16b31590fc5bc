/*
 * Tests signing up for tips by e-mail, from typing into the screen down to the request a real
 * HTTPS server receives. TestCertificate makes a certificate and has this process trust it;
 * SignUpServer runs the Python server with it and hands back the requests it prints. A test names
 * the server as the web host, presents the screen, signs up and compares the request. Requests
 * start from the test's own thread, so the waiting helpers keep running the main queue. The locale
 * cases start this program again as a child, which signs up once with its own languages.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTipsSignUpViewController.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRULaunchController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRURegisterEmailController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSignUpView.h"
#include "tests/Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRULaunchTesting.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

namespace {

// An HTTPS server on 127.0.0.1 that prints "PORT <n>", then "GET <path>" for each request; in "hold" mode it answers
// a request only once it reads a line.
const char *const kServer = R"(
import http.server, ssl, sys
cert, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET " + self.path, flush=True)
        if mode == "hold":
            sys.stdin.readline()
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// A certificate for 127.0.0.1 made with openssl, trusted by the process's default TLS configuration.
class TestCertificate
{
public:
    // Leaves the object invalid when the folder, openssl or the trust step fails; error() then
    // holds what openssl printed, if it ran.
    TestCertificate()
    {
        if (!m_folder.isValid())
            return;
        // The key has no passphrase (-nodes), so the server can load it without asking. The
        // address is also given as a subjectAltName, the entry that TLS clients compare with the
        // host they connect to.
        const qstest::ProcessResult made = qstest::runProgram(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"), certificatePath(),
                QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        m_error = QString::fromUtf8(made.err);
        m_valid = made.ok() && trust(certificatePath());
    }

    // Static because the child process trusts its parent's certificate by path, without making
    // one.
    static bool trust(const QString &path)
    {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path);
        if (certificates.isEmpty())
            return false;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Added to the authorities already there, not put in their place. Requests pick it up from
        // the default configuration, so this has to happen before they are made.
        configuration.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(configuration);
        return true;
    }

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    QString certificatePath() const { return m_folder.filePath(QStringLiteral("cert.pem")); }
    QString keyPath() const { return m_folder.filePath(QStringLiteral("key.pem")); }

private:
    // The certificate and key are deleted with the folder, so this object has to outlive the
    // servers and children that are given their paths.
    QTemporaryDir m_folder;
    bool m_valid = false;
    QString m_error;
};

// Runs the server as a child program and talks to it by lines: its output brings the port and the
// requests, its input releases a held reply.
class SignUpServer
{
public:
    // The server asks for port 0, so the system picks a free one. It prints the number once it is
    // listening, so after a true result a request can connect.
    bool start(const TestCertificate &certificate, bool hold)
    {
        if (!m_program.start(QStringLiteral(QS_PYTHON3),
                {QStringLiteral("-c"), QString::fromUtf8(kServer), certificate.certificatePath(), certificate.keyPath(),
                    hold ? QStringLiteral("hold") : QStringLiteral("answer")}))
            return false;
        m_port = m_program.readPort();
        return m_port > 0;
    }
    // Meaningful after a successful start(); before that the port is 0.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // The next request's path and query as sent, running the main queue meanwhile; none within the time.
    std::optional<QByteArray> nextRequest(int timeoutMs = 20000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            ui::testing::pumpMainQueue();
            // Reads in slices of 20 ms, because the request is sent by the queue run above: one
            // long read would keep it from leaving. The first line decides, and one that is not a
            // GET counts as no request.
            if (const std::optional<QByteArray> line = m_program.readLine(20))
                return line->startsWith("GET ") ? std::optional(line->mid(4)) : std::nullopt;
        }
        return std::nullopt;
    }
    // In "hold" mode one line lets one request go on.
    void answer() { [[maybe_unused]] const auto written = write(m_program.inputFd(), "\n", 1); }

private:
    qstest::Program m_program;
    int m_port = 0;
};

// Runs the main queue until no sign-up is under way; false when one still is after the time.
bool waitForSignUpsToEnd(int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The count is shared by all controllers, so this also waits for sign-ups whose screen or
    // controller is already gone.
    while (KRURegisterEmailController::requestsInFlight() > 0 && !deadline.hasExpired()) {
        ui::testing::pumpMainQueue();
        QTest::qWait(10);
    }
    // The count is asked again, so a sign-up that ended just at the deadline still counts as
    // ended.
    return KRURegisterEmailController::requestsInFlight() == 0;
}

// The request line has a path but no host, so one is put in front to get a full URL. The escapes
// are read as sent.
QUrlQuery queryOf(const QByteArray &request)
{
    return QUrlQuery(QUrl::fromEncoded("https://127.0.0.1" + request));
}

// Makes the certificate once for all tests of the suite, as that means running openssl, and gives
// each test a window of its own.
class KRUTipsSignUpViewControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_certificate = new TestCertificate; }
    static void TearDownTestSuite()
    {
        delete s_certificate;
        s_certificate = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(s_certificate->isValid()) << s_certificate->error().toStdString(); }
    // A sign-up still under way would be counted in the next test, which may expect none.
    void TearDown() override { EXPECT_TRUE(waitForSignUpsToEnd()); }

    // Needs the web host and bundle values of a test to be in place first. The screen is returned
    // after the main queue has run, with the keyboard in its address field.
    std::shared_ptr<ui::NavigationController> present()
    {
        auto root = std::make_shared<ui::ViewController>();
        m_session.window().setRootViewController(root);
        std::shared_ptr<ui::NavigationController> tips = KRULaunchController().buildTipsSignUpViewController();
        root->present(tips, true);
        ui::testing::pumpMainQueue();
        return tips;
    }
    static KRUSignUpView &signUpView(ui::NavigationController &tips)
    {
        // Valid while the sign-up screen is on top, as it is right after present().
        return *static_cast<KRUTipsSignUpViewController *>(tips.topViewController())->signUpView();
    }
    // Types the address into the field, which has the keyboard, and clicks the button.
    static void signUp(ui::NavigationController &tips, const QString &address)
    {
        // Takes no field: the text goes to whatever has the focus.
        ui::testing::typeText(address);
        QTest::mouseClick(signUpView(tips).signUpButton(), Qt::LeftButton);
        ui::testing::pumpMainQueue();
    }
    // A screen that has been closed has no presenting controller any more.
    static bool isUp(const ui::NavigationController &tips) { return tips.presentingViewController() != nullptr; }

    static TestCertificate *s_certificate;
    ui::testing::Session m_session;
};

TestCertificate *KRUTipsSignUpViewControllerTest::s_certificate = nullptr;

TEST_F(KRUTipsSignUpViewControllerTest, AValidAddressClosesTheScreenBeforeTheReplyAndSendsTheEscapedQuery)
{
    SignUpServer server;
    // The reply is held back, which proves that closing the screen does not depend on it.
    ASSERT_TRUE(server.start(*s_certificate, true));
    const krutest::ScopedWebHost host(server.host());
    const platform::Bundle::ScopedInfoForTesting info(
        {{kKRURegisterEmailApplicationComponentKey, QStringLiteral("quill spinner")},
            {kKRURegisterEmailListComponentKey, QStringLiteral("tips&tricks")}});
    const auto tips = present();
    EXPECT_TRUE(signUpView(*tips).emailTextField()->hasFocus());
    // Holds a plus, a space and a letter outside ASCII, the characters that are easily lost in a
    // query.
    const QString address = QStringLiteral("ann+tips é@example.com");
    signUp(*tips, address);
    EXPECT_FALSE(isUp(*tips));

    const std::optional<QByteArray> request = server.nextRequest();
    ASSERT_TRUE(request);
    // Closed, and the server has not answered yet.
    EXPECT_EQ(KRURegisterEmailController::requestsInFlight(), 1);
    // The plus must become %2B, since many servers read a bare one as a space. The & in the list's
    // value becomes %26 so that it does not start a new pair. The address is sent twice, as name
    // and as email.
    EXPECT_TRUE(request->startsWith("/cgi-bin/register_name_email.pl?application=quill%20spinner&list=tips%26tricks&"
                                    "name=ann%2Btips%20%C3%A9%40example.com&email=ann%2Btips%20%C3%A9%40example.com&"
                                    "locale="))
        << request->constData();
    const QUrlQuery query = queryOf(*request);
    QStringList keys;
    for (const auto &[key, value] : query.queryItems())
        keys.append(key);
    // Checks the order too, and that nothing else is sent.
    EXPECT_EQ(keys.join(QLatin1Char(',')), QStringLiteral("application,list,name,email,locale,device,version"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("locale")), KRURegisterEmailController::userLocale());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("device"), QUrl::FullyDecoded), QSysInfo::prettyProductName());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded),
        platform::Bundle::main().shortVersionString());
    // Must come before the wait: without a reply the request would stay in flight.
    server.answer();
    EXPECT_TRUE(waitForSignUpsToEnd());
}

TEST_F(KRUTipsSignUpViewControllerTest, WithoutAnApplicationValueTheListValueStandsForIt)
{
    SignUpServer server;
    ASSERT_TRUE(server.start(*s_certificate, false));
    const krutest::ScopedWebHost host(server.host());
    // Gives the list's value alone; the application's key is left out.
    const platform::Bundle::ScopedInfoForTesting info({{kKRURegisterEmailListComponentKey, QStringLiteral("tips")}});
    // Uses the controller without a screen; true means that the address was accepted.
    EXPECT_TRUE(KRURegisterEmailController().validateAndRegisterEmail(QStringLiteral("a@b.cd")));
    const std::optional<QByteArray> request = server.nextRequest();
    ASSERT_TRUE(request);
    const QUrlQuery query = queryOf(*request);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("application")), QStringLiteral("tips"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("list")), QStringLiteral("tips"));
}

TEST_F(KRUTipsSignUpViewControllerTest, TheScreenClosesAtOnceWithTheServerDown)
{
    // A port nobody listens on any more.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    // Listening for a moment yields a port that was free; once closed, connections to it are
    // refused.
    probe.close();
    const krutest::ScopedWebHost host(QStringLiteral("127.0.0.1:%1").arg(port));
    const auto tips = present();
    // Typed and clicked here rather than through signUp(), which runs the main queue and would
    // miss the moment in between.
    ui::testing::typeText(QStringLiteral("a@b.cd"));
    QTest::mouseClick(signUpView(*tips).signUpButton(), Qt::LeftButton);
    // On its way out while the request is still under way.
    EXPECT_TRUE(tips->isBeingDismissed());
    EXPECT_EQ(KRURegisterEmailController::requestsInFlight(), 1);
    ui::testing::pumpMainQueue();
    EXPECT_FALSE(isUp(*tips));
    // The failure comes later, to nobody.
    EXPECT_TRUE(waitForSignUpsToEnd());
}

TEST_F(KRUTipsSignUpViewControllerTest, ARejectedAddressSendsNothingAndAsksAgain)
{
    // A host is set, so it is the address that keeps the request from being sent. The valid one
    // further down does start a request, which TearDown waits for.
    const krutest::ScopedWebHost host(QStringLiteral("127.0.0.1:9"));
    const auto tips = present();
    KRUSignUpView &view = signUpView(*tips);
    // Taken before the first try, to show that the colour changes with the text.
    const QColor bluePlaceholder = view.emailTextField()->palette().color(QPalette::PlaceholderText);
    signUp(*tips, QStringLiteral("no address"));
    EXPECT_TRUE(isUp(*tips));
    EXPECT_EQ(KRURegisterEmailController::requestsInFlight(), 0);
    // The wrong address is cleared; otherwise it would cover the placeholder that asks again.
    EXPECT_EQ(view.emailTextField()->text(), QString());
    EXPECT_EQ(view.emailTextField()->placeholder(), KRUTipsSignUpViewController::kRetryPlaceholder);
    EXPECT_NE(view.emailTextField()->palette().color(QPalette::PlaceholderText), bluePlaceholder);
    EXPECT_TRUE(view.emailTextField()->hasFocus());
    // The next try goes through.
    signUp(*tips, QStringLiteral("a@b.cd"));
    EXPECT_FALSE(isUp(*tips));
}

TEST_F(KRUTipsSignUpViewControllerTest, TheCloseButtonAndAMissingWebHostSendNothing)
{
    const krutest::ScopedWebHost host {QString()};
    auto tips = present();
    ui::testing::typeText(QStringLiteral("a@b.cd"));
    const QList<QToolButton *> buttons = tips->navigationBar()->buttons();
    QToolButton *close = nullptr;
    // The bar may hold hidden buttons as well; the visible one is taken.
    for (QToolButton *button : buttons)
        if (button->isVisible())
            close = button;
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    ui::testing::pumpMainQueue();
    EXPECT_FALSE(isUp(*tips));
    EXPECT_EQ(KRURegisterEmailController::requestsInFlight(), 0);

    tips = present();
    // Without a web host a valid address still closes the screen, but no request is started.
    signUp(*tips, QStringLiteral("a@b.cd"));
    EXPECT_FALSE(isUp(*tips));
    EXPECT_EQ(KRURegisterEmailController::requestsInFlight(), 0);
}

TEST_F(KRUTipsSignUpViewControllerTest, LooksLikeAnOffer)
{
    // As the shell shows it.
    auto root = std::make_shared<ui::ViewController>();
    m_session.window().setRootViewController(root);
    std::shared_ptr<ui::NavigationController> tips = KRULaunchController().buildTipsSignUpViewController();
    // Set between building and presenting, which is why the fixture's present() is not used here.
    tips->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    root->present(tips, true);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(tips->navigationBar()->title(),
        KRULocalizedString(QStringLiteral("AppTipsSignUp")).arg(platform::Bundle::main().displayName()));
    EXPECT_TRUE(ui::testing::saveScreenshot(QStringLiteral("tips-sign-up.png")));
}

// The user's languages are read once per process, so each case runs in a child process of this program.
TEST_F(KRUTipsSignUpViewControllerTest, TheLocaleIsTheFirstLanguageWithChineseKeepingItsRegion)
{
    struct Case
    {
        QStringList environment;
        const char *locale;
    };
    // LANGUAGE goes before LANG, and of its list the first entry counts. A region is dropped, so
    // en_GB gives "en", except for Chinese, where it stays in lower case: zh_CN gives "zh-cn". The
    // C locale gives "en".
    const Case cases[] = {
        {{QStringLiteral("LANG=C")}, "en"},
        {{QStringLiteral("LANGUAGE=en_GB:de"), QStringLiteral("LANG=de_DE.UTF-8")}, "en"},
        {{QStringLiteral("LANG=de_DE.UTF-8")}, "de"},
        {{QStringLiteral("LANGUAGE=zh_CN:en"), QStringLiteral("LANG=en_US.UTF-8")}, "zh-cn"},
        {{QStringLiteral("LC_MESSAGES=zh_TW.UTF-8"), QStringLiteral("LANG=en_US.UTF-8")}, "zh-tw"},
        {{QStringLiteral("LC_ALL=zh_HK.UTF-8")}, "zh-hk"},
    };
    SignUpServer server;
    ASSERT_TRUE(server.start(*s_certificate, false));
    const krutest::ScopedWebHost host(server.host());
    const char *const languageVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    QList<std::optional<QByteArray>> saved;
    for (const char *name : languageVariables) {
        // Cleared so that the child sees the case's languages and not those of whoever runs the
        // tests. The optional keeps an unset variable apart from an empty one.
        saved.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qunsetenv(name);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.environment.join(QLatin1Char(' ')).toStdString());
        qstest::Program child;
        // The filter picks the one test meant for the child; the extra variable tells it to run
        // and which certificate to trust.
        ASSERT_TRUE(child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=KRURegisterEmailLocaleChild.*")},
            c.environment
                + QStringList {QStringLiteral("QS_KRU_SIGNUP_CHILD_CA=") + s_certificate->certificatePath()}));
        // The child sends the request, but it arrives at this process's server.
        const std::optional<QByteArray> request = server.nextRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(queryOf(*request).queryItemValue(QStringLiteral("locale")), QString::fromLatin1(c.locale));
        // Zero means that the child's own checks passed too.
        EXPECT_EQ(child.wait(), 0);
    }
    for (int i = 0; i < saved.size(); ++i)
        if (saved.at(i))
            qputenv(languageVariables[i], *saved.at(i));
}

// The child of the locale test: one sign-up with the languages it was started with.
TEST(KRURegisterEmailLocaleChild, SendsOneSignUp)
{
    // Set by the locale test alone, so in a normal run of all tests this one is skipped.
    const QString authority = qEnvironmentVariable("QS_KRU_SIGNUP_CHILD_CA");
    if (authority.isEmpty())
        GTEST_SKIP() << "run by the locale test";
    ASSERT_TRUE(TestCertificate::trust(authority));
    EXPECT_TRUE(KRURegisterEmailController().validateAndRegisterEmail(QStringLiteral("child@example.com")));
    // The process ends after this test, so the sign-up has to be finished first or it could be cut
    // off.
    EXPECT_TRUE(waitForSignUpsToEnd());
}

} // namespace
