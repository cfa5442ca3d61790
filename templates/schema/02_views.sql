-- The views the tills load their base data from. The export of the base-data
-- package selects every column of each and orders by ptypeid or ktypeid;
-- PosPtypeView is exported with "deleted = 0 and sonnum = 0" (goods only,
-- no classes).

-- Goods with their prices and attributes.
CREATE VIEW PosPtypeView
AS
SELECT p.typeId AS ptypeid, p.ParId AS parid, p.leveal, p.sonnum, p.usercode,
       p.FullName AS fullname, p.Name AS name, p.PyCode AS pycode, p.Standard AS standard,
       p.Type AS type, p.Area AS area, p.Unit1 AS unit, p.BarCode AS barcode,
       p.PrePrice1 AS retailprice, p.PrePrice2 AS vipprice, p.PrePrice3 AS preprice3,
       p.RecPrice AS recprice, p.DisRecPrice AS disrecprice, p.CostMode AS costmode,
       p.SizeGroupID AS sizegroupid, p.SeasonID AS seasonid, p.BrandID AS brandid,
       p.SaleTrait AS saletrait, p.IsStop AS isstop, p.deleted
  FROM ptype p
GO

-- Every bar code a till may scan, with what it stands for.
CREATE VIEW PosBarCodeView
AS
SELECT s.SysCode AS barcode, s.ptypeid, s.colorid, s.sizeid,
       p.usercode, p.FullName AS fullname, p.PrePrice1 AS retailprice
  FROM PosPtypeSysCode s
  JOIN ptype p ON p.typeId = s.ptypeid
 WHERE p.deleted = 0
GO

-- The colours and sizes each goods comes in.
CREATE VIEW PosPtypeColorSizeView
AS
SELECT cs.ptypeid, cs.colorid, c.usercode AS colorcode, c.FullName AS colorname,
       cs.sizeid, s.usercode AS sizecode, s.FullName AS sizename, s.OrderNum AS sizeorder,
       cs.BarCode AS barcode
  FROM PtypeColorSize cs
  JOIN ColorType c ON c.ColorID = cs.colorid
  JOIN SizeType s ON s.SizeID = cs.sizeid
GO

-- Retail prices per store: a row for every store (warehouse of an own or a
-- partner's shop) and goods, the store's own price where it has one.
CREATE VIEW PosPtypePriceView
AS
SELECT p.typeId AS ptypeid, k.typeId AS ktypeid,
       CASE WHEN sp.ptypeid IS NULL THEN p.PrePrice1 ELSE sp.RetailPrice END AS retailprice,
       CASE WHEN sp.ptypeid IS NULL THEN p.PrePrice2 ELSE sp.VipPrice END AS vipprice,
       CASE WHEN sp.ptypeid IS NULL THEN 1 ELSE sp.Discount END AS discount,
       p.DisRecPrice AS disrecprice
  FROM ptype p
  JOIN ktype k ON k.sonnum = 0 AND k.deleted = 0 AND (k.KType & 6) <> 0
  LEFT JOIN ShopPrice sp ON sp.ptypeid = p.typeId AND sp.ktypeid = k.typeId
 WHERE p.sonnum = 0 AND p.deleted = 0
GO

-- Stock per warehouse and goods.
CREATE VIEW PosGoodsStocksView
AS
SELECT g.ktypeid, g.ptypeid, SUM(g.qty) AS qty, SUM(g.total) AS total
  FROM goodsstocks g
 GROUP BY g.ktypeid, g.ptypeid
GO

-- Stock per warehouse, goods, colour and size.
CREATE VIEW PosGoodsStocksDetailView
AS
SELECT g.ktypeid, g.ptypeid, g.colorid, g.sizeid, g.qty
  FROM goodsstocks g
GO
