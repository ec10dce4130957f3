#include "common/ui_text.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/cp1252.h"

namespace zorv {
namespace {

TEST(UiText, PortugueseTableWordings) {
    const UiTextTable& pt = PortugueseTexts();
    struct Case {
        int n;
        const char* text;
    };
    const Case cases[] = {
        {0, "&Arquivo"},
        {32, "Erro na abertura do arquivo ZORV88.DAT!"},
        {33, "Não conseguiu salvar o protocolo em C:\\ZORVDAT\\PROTPROG.DAT!"},
        {142, "Não"},
        {148, "Sim"},
        {572, "Houve alteração nos parâmetros.\nDeseja atualizar?"},
        {625, "O caminho não pode ser nulo nem conter: * ? \" < > |"},
        {738, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        if (c.text) EXPECT_EQ(pt.Text(c.n), QString::fromUtf8(c.text));
        else EXPECT_FALSE(pt.Text(c.n).isEmpty());
    }
    EXPECT_EQ(pt.Text(739), QStringLiteral("UiText 739"));
    EXPECT_EQ(pt.Text(-1), QStringLiteral("UiText -1"));
}

TEST(UiText, EveryTextHasWindows1252Bytes) {
    for (int n = 0; n < kUiTextCount; ++n) {
        const QString t = PortugueseTexts().Text(n);
        const QString back = Cp1252Decode(Cp1252Encode(t));
        EXPECT_EQ(back, t) << n;
    }
}

TEST(UiText, SwitchingTablesIsSafeWhileOthersRead) {
    CurrentUiTexts current;
    class Upper final : public UiTextTable {
    public:
        QString Text(int n) const override { return PortugueseTexts().Text(n).toUpper(); }
    } upper;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const QString t = current.Text(0);
            ASSERT_TRUE(t == QStringLiteral("&Arquivo") || t == QStringLiteral("&ARQUIVO")) << t.toStdString();
        }
    });
    for (int i = 0; i < 2000; ++i) current.Select(i % 2 ? static_cast<const UiTextTable&>(upper) : PortugueseTexts());
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace zorv
