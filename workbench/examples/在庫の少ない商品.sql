SELECT TOP 10 Name, Price, Stock
FROM Products
WHERE Discontinued = False
ORDER BY Stock, Name
