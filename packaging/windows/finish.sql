-- What wixl cannot say, applied by scripts/package-windows to the package wixl built, one
-- statement per line (msibuild -q). @SERVICE_SID@ is the SID of NT SERVICE\VeltraWebService.
--
-- The old version is removed inside the same transaction as the new one is installed, so that
-- a failure rolls back to the old installation, still working.
UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 WHERE `Action` = 'RemoveExistingProducts'
-- The executable's own commands: on removal before the installer's own stop of the service,
-- on install after the service table's turn and before the service is started (wixl puts them
-- after the end of the transaction, where deferred actions cannot be).
UPDATE `InstallExecuteSequence` SET `Sequence` = 1850 WHERE `Action` = 'ReregisterServiceOnRollback'
UPDATE `InstallExecuteSequence` SET `Sequence` = 1851 WHERE `Action` = 'UnregisterService'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5801 WHERE `Action` = 'UnregisterServiceOnRollback'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5802 WHERE `Action` = 'RegisterService'
UPDATE `InstallExecuteSequence` SET `Sequence` = 5803 WHERE `Action` = 'MakeCertificate'
-- Properties an administrator passes to a silent or a managed (group-policy) install.
UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;INSTALLDIR;INSTALLSERVICE;MAKECERTIFICATE' WHERE `Property` = 'SecureCustomProperties'
-- The service is started after the install only when it is registered.
UPDATE `Component` SET `Condition` = 'INSTALLSERVICE="1" OR (SERVICEIMAGE AND NOT INSTALLSERVICE="0")' WHERE `Component` = 'ServiceStart'
-- The clinic's files and folders: permanent (256 64-bit, 16 permanent), and the files never
-- overwritten once there (128).
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'Configuration'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput1'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput2'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput3'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput4'
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'ServiceOutput5'
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'CertificateFolder'
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'FilesFolder'
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'AppTempFolder'
UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'GeometryFolder'
-- Rights (Windows Installer 5). The executables keep the rights of Program Files: everyone
-- reads, administrators change. Users (the operator) change the configuration, the window's
-- geometry and stored files; the service's own account reads the configuration and the
-- certificate, and writes only stored files and its output (service_output.txt and its five
-- older files, which it rolls over by copying: it may not add files to the program's folder).
-- Full control: system and administrators. 0x1301bf is "modify", 0x1200a9 "read and execute".
CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, `LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, `Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('ConfigRights', 'ConfigFolder', 'CreateFolder', 'D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)(A;OICI;0x1200a9;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('TempRights', 'AppTempFolder', 'CreateFolder', 'D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('GeometryRights', 'GeometryFolder', 'CreateFolder', 'D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('FilesRights', 'FilesFolder', 'CreateFolder', 'D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)(A;OICI;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('CertificateRights', 'CertificateFolder', 'CreateFolder', 'D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights', 'ServiceOutput', 'File', 'D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights1', 'ServiceOutput1', 'File', 'D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights2', 'ServiceOutput2', 'File', 'D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights3', 'ServiceOutput3', 'File', 'D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights4', 'ServiceOutput4', 'File', 'D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x1301bf;;;@SERVICE_SID@)')
INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) VALUES ('OutputRights5', 'ServiceOutput5', 'File', 'D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x1301bf;;;@SERVICE_SID@)')
