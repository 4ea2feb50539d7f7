<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>DicomError</name>
    <message>
        <source>设置有误: %1</source>
        <translation>Setting is wrong: %1</translation>
    </message>
    <message>
        <source>无法连接到 %1，请检查主机和端口，以及对方是否在运行</source>
        <translation>Cannot connect to %1: check the host and port, and that the archive is running</translation>
    </message>
    <message>
        <source>%1 拒绝了连接，请检查本机和对方的 AE 名称</source>
        <translation>%1 refused the connection: check this station's AE title and the peer's</translation>
    </message>
    <message>
        <source>对方不认识被叫 AE 名称 &quot;%1&quot;，请检查对方的 AE 名称</source>
        <translation>The peer does not know the called AE title &quot;%1&quot;; check the peer's AE title</translation>
    </message>
    <message>
        <source>对方不认识本机 AE 名称 &quot;%1&quot;，请让管理员登记本机</source>
        <translation>The peer does not know this station's AE title &quot;%1&quot;; ask its administrator to register this station</translation>
    </message>
    <message>
        <source>对方不提供此服务: %1，请让管理员检查对方对本机的设置</source>
        <translation>The peer does not offer this service: %1; ask its administrator to check its settings for this station</translation>
    </message>
    <message>
        <source>%1 没有及时应答，请检查主机和端口，以及网络是否通畅</source>
        <translation>%1 did not answer in time: check the host and port, and the network</translation>
    </message>
    <message>
        <source>%1 的应答不是 DICOM，请检查主机、端口和 AE 名称，以及对方是否要求 TLS (证书)</source>
        <translation>%1 did not answer as a DICOM peer: check the host, port and AE title, and whether it expects TLS (certificate)</translation>
    </message>
    <message>
        <source>存档拒收对象 (状态 %1)，请让管理员查看存档的日志</source>
        <translation>The archive refused an object (status %1); ask its administrator to look at the archive's log</translation>
    </message>
    <message>
        <source>工作列表查询失败 (状态 %1)</source>
        <translation>The worklist query failed (status %1)</translation>
    </message>
    <message>
        <source>无法读取文件 %1</source>
        <translation>Cannot read file %1</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write file %1</translation>
    </message>
    <message>
        <source>与 %1 的通信已取消</source>
        <translation>The exchange with %1 was cancelled</translation>
    </message>
    <message>
        <source>AE 名称不能为空</source>
        <translation>The AE title is empty</translation>
    </message>
    <message>
        <source>AE 名称 &quot;%1&quot; 超过 16 个字符</source>
        <translation>The AE title &quot;%1&quot; is longer than 16 characters</translation>
    </message>
    <message>
        <source>AE 名称 &quot;%1&quot; 只能用英文字母、数字和符号 (不含反斜杠)</source>
        <translation>The AE title &quot;%1&quot; may only hold English letters, digits and symbols (no backslash)</translation>
    </message>
    <message>
        <source>未设置主机</source>
        <translation>no host is set</translation>
    </message>
    <message>
        <source>证书问题: %1</source>
        <translation>Certificate problem: %1</translation>
    </message>
    <message>
        <source>%1 的证书不受本机信任，请检查受信任的证书 %2 是否签发了它</source>
        <translation>this station does not trust the certificate of %1; check that the trusted certificates %2 include its issuer</translation>
    </message>
    <message>
        <source>与 %1 的 TLS 握手失败，请检查对方是否启用了 DICOM TLS，以及受信任的证书 %2</source>
        <translation>the TLS handshake with %1 failed; check that the peer has DICOM TLS enabled, and the trusted certificates %2</translation>
    </message>
    <message>
        <source>%1 在 TLS 握手后断开了连接，请检查对方是否信任本机证书 %2</source>
        <translation>%1 closed the connection after the TLS handshake; check that it trusts this station's certificate %2</translation>
    </message>
    <message>
        <source>(未设置)</source>
        <translation>(not set)</translation>
    </message>
    <message>
        <source>未设置受信任的证书 (tlsTrustedCertificates)</source>
        <translation>no trusted certificates are set (tlsTrustedCertificates)</translation>
    </message>
    <message>
        <source>无法读取受信任的证书 %1</source>
        <translation>cannot read the trusted certificates %1</translation>
    </message>
    <message>
        <source>本机证书 (tlsCertificate) 与私钥 (tlsPrivateKey) 须同时设置</source>
        <translation>this station's certificate (tlsCertificate) and private key (tlsPrivateKey) must be set together</translation>
    </message>
    <message>
        <source>无法初始化 TLS</source>
        <translation>cannot set up TLS</translation>
    </message>
    <message>
        <source>无法读取私钥 %1</source>
        <translation>cannot read the private key %1</translation>
    </message>
    <message>
        <source>无法读取本机证书 %1</source>
        <translation>cannot read this station's certificate %1</translation>
    </message>
    <message>
        <source>私钥 %1 不是可用的 PEM 私钥 (或设有口令)</source>
        <translation>the private key %1 is not a usable PEM key (or has a passphrase)</translation>
    </message>
    <message>
        <source>本机证书 %1 不是可用的 PEM 证书</source>
        <translation>this station's certificate %1 is not a usable PEM certificate</translation>
    </message>
    <message>
        <source>私钥 %1 与本机证书 %2 不匹配</source>
        <translation>the private key %1 does not match this station's certificate %2</translation>
    </message>
    <message>
        <source>受信任的证书 %1 不是可用的 PEM 证书</source>
        <translation>the trusted certificates %1 are not a usable PEM file</translation>
    </message>
</context>
</TS>
