-- Upgrade: the bar-code indexes of account sets made from earlier templates.
--
-- kp_RefreshPosPtypeSysCode looks goods and colour/size combinations up by
-- bar code; the templates now create these two indexes with the tables, and
-- this script gives them to an account set that lacks them. Run it in the
-- account set's database: through the server, UpdateData "PosBarCodeIndexes"
-- with the script in the home's Data folder; by hand, sqlcmd -d <database>
-- -i PosBarCodeIndexes.sql. An index already there is left as it is, so the
-- script may run any number of times.

IF NOT EXISTS (SELECT 1 FROM sysindexes
               WHERE id = OBJECT_ID('PtypeColorSize') AND name = 'ix_ptypecolorsize_barcode')
  CREATE INDEX ix_ptypecolorsize_barcode ON PtypeColorSize (BarCode)
GO

IF NOT EXISTS (SELECT 1 FROM sysindexes
               WHERE id = OBJECT_ID('ptype') AND name = 'ix_ptype_barcode')
  CREATE INDEX ix_ptype_barcode ON ptype (BarCode, typeId)
GO
